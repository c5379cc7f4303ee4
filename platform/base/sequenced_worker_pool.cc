/*
 * Worker threads share one queue guarded by mutex_: PostWorkerTask appends a closure and wakes one
 * worker, which takes it from the front and runs it. With more than one thread, closures start in
 * posting order but may overlap. Shutdown raises a flag that ends the workers once the queue is
 * empty.
 */
#include "platform/base/sequenced_worker_pool.h"

#include "platform/base/thread.h"

namespace base {

SequencedWorkerPool::SequencedWorkerPool(size_t threads, std::string name_prefix) : name_(std::move(name_prefix)) {
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i] {
      SetCurrentThreadName(name_ + std::to_string(i));
      Worker();
    });
  }
}

SequencedWorkerPool::~SequencedWorkerPool() { Shutdown(); }

bool SequencedWorkerPool::PostWorkerTask(const Location&, Closure task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shutting_down_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void SequencedWorkerPool::Worker() {
  for (;;) {
    Closure task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return shutting_down_ || !queue_.empty(); });
      if (queue_.empty()) return;  // shutting down and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so a closure may post to the pool itself.
    if (task) task();
  }
}

void SequencedWorkerPool::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutting_down_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace base
