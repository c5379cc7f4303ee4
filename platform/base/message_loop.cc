/*
 * Runs closures, timers and descriptor callbacks on one thread, sleeping in poll between rounds.
 * Posts from other threads go into queues under mutex_ and write to an eventfd that ends the
 * sleep. Timers and watched descriptors are kept without a lock, so they belong to the loop's own
 * thread. A round runs pending tasks, then due delayed ones, then the before-wait hooks, and only
 * then polls. Quit is itself a posted task, and the flag it sets is tested between steps.
 */
#include "platform/base/message_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace base {
namespace {
thread_local MessageLoop* g_current_loop = nullptr;
}

namespace {

// Every loop that exists, for posts from threads that may outlive theirs.
std::mutex& LiveLoopsLock() {
  static std::mutex lock;
  return lock;
}

std::set<MessageLoop*>& LiveLoops() {
  static std::set<MessageLoop*> loops;
  return loops;
}

}  // namespace

MessageLoop::MessageLoop(Type type) : type_(type) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) {
    std::perror("eventfd");
    std::abort();  // a loop that cannot be woken cannot work at all
  }
  g_current_loop = this;
  std::lock_guard<std::mutex> lock(LiveLoopsLock());
  LiveLoops().insert(this);
}

MessageLoop::~MessageLoop() {
  {
    std::lock_guard<std::mutex> lock(LiveLoopsLock());
    LiveLoops().erase(this);
  }
  if (g_current_loop == this) g_current_loop = nullptr;
  close(wake_fd_);
}

bool MessageLoop::PostTaskIfAlive(MessageLoop* loop, const Location& from, Closure task) {
  // Held across the post: the destructor removes the loop under this lock first, so a loop found
  // here cannot go away before the task is queued. The pointer is only compared until it is found.
  std::lock_guard<std::mutex> lock(LiveLoopsLock());
  if (!LiveLoops().count(loop)) return false;
  loop->PostTask(from, std::move(task));
  return true;
}

MessageLoop* MessageLoop::current() { return g_current_loop; }

void MessageLoop::Wake() {
  uint64_t one = 1;
  // A full counter still wakes the loop, so a failed write is harmless.
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void MessageLoop::DrainWakeup() {
  uint64_t value;
  // One read resets the counter however many wakes were written. The descriptor is non-blocking,
  // so reading with no wake pending returns at once.
  [[maybe_unused]] ssize_t n = read(wake_fd_, &value, sizeof value);
}

void MessageLoop::PostTask(const Location&, Closure task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.push_back(std::move(task));
  }
  Wake();
}

void MessageLoop::PostDelayedTask(const Location& from, Closure task, std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return PostTask(from, std::move(task));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Timer id 0 marks a one-shot task. The wake makes a sleeping poll work out its time-out
    // again, as this task may be due sooner.
    delayed_.emplace(std::chrono::steady_clock::now() + delay, Delayed{std::move(task), 0});
  }
  Wake();
}

MessageLoop::DelayedQueue::iterator MessageLoop::ScheduleTimer(int id, TimePoint at) {
  std::lock_guard<std::mutex> lock(mutex_);
  return delayed_.emplace(at, Delayed{nullptr, id});
}

int MessageLoop::StartTimer(std::chrono::milliseconds interval, Closure task) {
  int id = next_timer_id_++;
  timers_[id] = Timer{interval, std::move(task), ScheduleTimer(id, std::chrono::steady_clock::now() + interval)};
  return id;
}

void MessageLoop::StopTimer(int id) {
  const auto timer = timers_.find(id);
  if (timer == timers_.end()) return;
  {
    // Its entry goes with it: a long timer restarted often would otherwise
    // pile up entries until each came due.
    std::lock_guard<std::mutex> lock(mutex_);
    // The stored iterator must still point to a live entry, which is why RunDueDelayed replaces it
    // before running the timer's task.
    delayed_.erase(timer->second.scheduled);
  }
  timers_.erase(timer);
}

void MessageLoop::WatchFileDescriptor(int fd, short events, FdCallback callback) {
  watched_[fd] = {events, std::move(callback)};
}

void MessageLoop::StopWatchingFileDescriptor(int fd) { watched_.erase(fd); }

bool MessageLoop::RunPendingTasks() {
  std::deque<Closure> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taking the queue whole lets tasks run without the lock, so they may post. What they post
    // waits for the next call, which gives timers and descriptors a turn.
    batch.swap(incoming_);
  }
  bool ran = !batch.empty();
  while (!batch.empty() && !quit_now_) {
    Closure task = std::move(batch.front());
    batch.pop_front();
    if (task) task();
  }
  if (!batch.empty()) {
    // Quit arrived mid-batch: keep the rest, in order, for a later run.
    std::lock_guard<std::mutex> lock(mutex_);
    // Put in front of newer posts: if A, quit, C were queued and D arrived meanwhile, C and D
    // remain, in that order.
    incoming_.insert(incoming_.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  }
  return ran;
}

bool MessageLoop::RunDueDelayed() {
  bool ran = false;
  // Read once, so tasks that fall due during this pass wait for the next one.
  const TimePoint now = std::chrono::steady_clock::now();
  while (!quit_now_) {
    Delayed due;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = delayed_.begin();
      if (it == delayed_.end() || it->first > now) break;
      due = std::move(it->second);
      delayed_.erase(it);
    }
    ran = true;
    if (due.timer_id == 0) {
      if (due.task) due.task();
      continue;
    }
    auto timer = timers_.find(due.timer_id);
    if (timer == timers_.end()) continue;
    // Re-arm first so that the task may stop its own timer.
    timer->second.scheduled = ScheduleTimer(due.timer_id, std::chrono::steady_clock::now() + timer->second.interval);
    Closure task = timer->second.task;  // the task may stop and erase the timer
    task();
  }
  return ran;
}

int MessageLoop::PollTimeoutMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!incoming_.empty()) return 0;
  if (delayed_.empty()) return -1;
  // Rounded up, so 2.3 ms waits 3; rounding down would wake before the task is due and spin. An
  // overdue entry gives 0, and an empty queue gives -1, which waits without limit.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(delayed_.begin()->first - std::chrono::steady_clock::now());
  return wait.count() < 0 ? 0 : static_cast<int>(wait.count());
}

void MessageLoop::AddBeforeWaitHook(Closure hook) { before_wait_.push_back(std::move(hook)); }

void MessageLoop::Run() {
  // A modal dialog runs the loop inside a closure of the loop.
  const bool outer_running = running_;
  running_ = true;
  quit_now_ = false;
  std::vector<pollfd> fds;
  while (!quit_now_) {
    RunPendingTasks();
    if (quit_now_) break;
    RunDueDelayed();
    if (quit_now_) break;
    // Hooks run before the time-out is computed, so a task posted by a hook makes poll return at
    // once.
    for (size_t i = 0; i < before_wait_.size() && !quit_now_; ++i) before_wait_[i]();
    if (quit_now_) break;

    // Rebuilt each round because callbacks may change the watches.
    fds.clear();
    fds.push_back({wake_fd_, POLLIN, 0});
    for (const auto& [fd, watch] : watched_) fds.push_back({fd, watch.first, 0});
    int rc = poll(fds.data(), fds.size(), PollTimeoutMs());
    if (rc < 0) {
      if (errno == EINTR) continue;
      std::perror("poll");
      break;
    }
    if (fds[0].revents) DrainWakeup();
    for (size_t i = 1; i < fds.size() && !quit_now_; ++i) {
      if (!fds[i].revents) continue;
      auto it = watched_.find(fds[i].fd);
      if (it == watched_.end()) continue;  // unwatched by an earlier callback
      // Copied because the callback may stop its own watch, which would destroy the stored
      // function while it runs.
      FdCallback callback = it->second.second;
      callback(fds[i].fd, fds[i].revents);
    }
  }
  // Clearing the flag lets an outer run carry on, so a Quit inside a nested run ends only that
  // one.
  quit_now_ = false;
  running_ = outer_running;
}

void MessageLoop::Quit() {
  // Posted rather than set directly, so it works from other threads and lets tasks queued earlier
  // run first.
  PostTask(FROM_HERE, [this] { quit_now_ = true; });
}

// Never polls: descriptors are not served, and delayed tasks not yet due are left in the queue.
void MessageLoop::RunUntilIdle() {
  DrainWakeup();
  while (RunPendingTasks() || RunDueDelayed()) {
    if (quit_now_) break;
  }
  quit_now_ = false;
}

}  // namespace base
