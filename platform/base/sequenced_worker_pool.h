#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/location.h"

namespace base {

// A fixed pool of worker threads for blocking work. Shutdown runs every
// closure already posted, refuses new ones and joins the threads.
class SequencedWorkerPool {
 public:
  SequencedWorkerPool(size_t threads, std::string name_prefix);
  ~SequencedWorkerPool();

  // False once shut down; the closure is then dropped.
  bool PostWorkerTask(const Location& from, Closure task);
  void Shutdown();

 private:
  void Worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Closure> queue_;
  bool shutting_down_ = false;
  std::vector<std::thread> threads_;
  const std::string name_;
};

}  // namespace base
