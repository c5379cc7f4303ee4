#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/message_loop.h"

namespace base {

// A named thread that runs a message loop of the given kind. Subclasses hook
// in at start-up and clean-up; both run on the new thread.
class Thread {
 public:
  explicit Thread(std::string name);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread and waits until its loop exists.
  bool StartWithType(MessageLoop::Type type);
  // Quits the loop (closures posted before still run) and joins the thread.
  void Stop();

  MessageLoop* message_loop() const { return loop_; }
  const std::string& thread_name() const { return name_; }
  bool IsRunning() const { return loop_ != nullptr; }

 protected:
  virtual void Init() {}
  virtual void Run(MessageLoop* loop) { loop->Run(); }
  virtual void CleanUp() {}

 private:
  void ThreadMain(MessageLoop::Type type);

  const std::string name_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable started_;
  MessageLoop* loop_ = nullptr;
};

// Names the calling thread for debuggers and /proc (cut to 15 bytes).
void SetCurrentThreadName(const std::string& name);

}  // namespace base
