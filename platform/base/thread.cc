/*
 * Runs a MessageLoop that lives on the new thread's own stack and is published through loop_ under
 * mutex_. StartWithType blocks until that pointer is set, and Stop asks the loop to quit, then
 * joins.
 */
#include "platform/base/thread.h"

#include <pthread.h>

namespace base {

void SetCurrentThreadName(const std::string& name) { pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::~Thread() { Stop(); }

bool Thread::StartWithType(MessageLoop::Type type) {
  if (thread_.joinable()) return false;
  thread_ = std::thread(&Thread::ThreadMain, this, type);
  std::unique_lock<std::mutex> lock(mutex_);
  started_.wait(lock, [this] { return loop_ != nullptr; });
  return true;
}

void Thread::ThreadMain(MessageLoop::Type type) {
  SetCurrentThreadName(name_);
  MessageLoop loop(type);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    loop_ = &loop;
  }
  started_.notify_all();
  Init();
  Run(&loop);
  CleanUp();
  // Give the loop a last chance to run what was queued before the stop.
  loop.RunUntilIdle();
  // Cleared under the lock before the loop is destroyed, so Stop finds either a live loop or null.
  std::lock_guard<std::mutex> lock(mutex_);
  loop_ = nullptr;
}

void Thread::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (loop_) loop_->Quit();
  }
  thread_.join();
}

}  // namespace base
