#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/location.h"

namespace base {

// A message loop on one thread: closures posted from any thread, delayed
// closures ordered by deadline, and extra file descriptors watched with
// poll(). The UI kind is the one the window layer adds the X connection and
// the session bus to; the I/O kind is otherwise the same.
class MessageLoop {
 public:
  enum class Type { kUI, kIO };
  using TimePoint = std::chrono::steady_clock::time_point;
  using FdCallback = std::function<void(int fd, short revents)>;

  explicit MessageLoop(Type type);
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // The loop bound to the calling thread (the one that created it), or null.
  static MessageLoop* current();

  Type type() const { return type_; }

  // Thread-safe. Closures still queued when the loop is destroyed are
  // dropped unrun.
  void PostTask(const Location& from, Closure task);
  // For a thread that may outlive |loop|: posts only while it exists; false
  // (and |task| dropped) once it is gone.
  static bool PostTaskIfAlive(MessageLoop* loop, const Location& from, Closure task);
  void PostDelayedTask(const Location& from, Closure task, std::chrono::milliseconds delay);

  // Timers are repeating delayed closures owned by the loop; only the loop's
  // own thread may start or stop them. Returns an id for StopTimer.
  int StartTimer(std::chrono::milliseconds interval, Closure task);
  void StopTimer(int id);

  // Only on the loop's thread. The callback runs on the loop's thread when
  // poll() reports one of |events| on |fd|.
  void WatchFileDescriptor(int fd, short events, FdCallback callback);
  void StopWatchingFileDescriptor(int fd);
  // Only on the loop's thread: |hook| runs each time the loop is about to
  // wait, for as long as the loop lives (a display connection drains what
  // its library already read and repaints; a bus connection sends).
  void AddBeforeWaitHook(Closure hook);

  // Runs until Quit() (from any thread). Quit is queued behind the closures
  // already posted, so those still run first.
  void Run();
  void Quit();
  // Runs everything that is due now, without blocking.
  void RunUntilIdle();

  bool running() const { return running_; }

 private:
  struct Delayed {
    Closure task;
    int timer_id;  // 0 for a one-shot closure
  };
  using DelayedQueue = std::multimap<TimePoint, Delayed>;
  struct Timer {
    std::chrono::milliseconds interval;
    Closure task;
    DelayedQueue::iterator scheduled;  // its entry in delayed_
  };

  void Wake();
  bool RunPendingTasks();
  bool RunDueDelayed();
  int PollTimeoutMs();
  void DrainWakeup();
  DelayedQueue::iterator ScheduleTimer(int id, TimePoint at);

  const Type type_;
  int wake_fd_ = -1;

  std::mutex mutex_;  // guards incoming_ and delayed_
  std::deque<Closure> incoming_;
  DelayedQueue delayed_;

  // Loop-thread only.
  std::map<int, Timer> timers_;
  int next_timer_id_ = 1;
  std::map<int, std::pair<short, FdCallback>> watched_;
  std::vector<Closure> before_wait_;
  bool running_ = false;
  bool quit_now_ = false;
};

}  // namespace base
