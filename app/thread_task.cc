#include "app/thread_task.h"

#include <atomic>

#include "platform/base/logging.h"
#include "platform/base/thread.h"

namespace ThreadHelp {

CThreadTaskMgr::~CThreadTaskMgr() {
  Stop();
  for (CThreadTaskBase* task : tasks_) delete task;
  tasks_.clear();
}

void CThreadTaskMgr::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  running_ = true;
  thread_ = std::thread(&CThreadTaskMgr::WorkerLoop, this);
}

void CThreadTaskMgr::Post(CThreadTaskBase* task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(task);
  }
  cond_.notify_one();
}

void CThreadTaskMgr::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  cond_.notify_all();
  if (thread_.joinable()) thread_.join();
}

size_t CThreadTaskMgr::QueuedCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

void CThreadTaskMgr::WorkerLoop() {
  base::SetCurrentThreadName("TaskWorker");
  for (;;) {
    CThreadTaskBase* task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The flag is checked before each wait, so a stop lets at most the one
      // task already taken (or the front one, when woken) run.
      if (!running_) return;
      cond_.wait(lock, [this] { return !tasks_.empty() || !running_; });
      if (tasks_.empty()) {
        running_ = false;
        return;
      }
      task = tasks_.front();
      tasks_.pop_front();
    }
    if (!task) {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
      return;
    }
    if (task->Run()) delete task;
  }
}

namespace {
CThreadTaskMgr g_workers[kTaskWorkerCount];
std::atomic<bool> g_shutting_down{false};
}  // namespace

bool ShuttingDown() { return g_shutting_down; }

CThreadTaskMgr* TaskWorker(int index) {
  return index >= 0 && index < kTaskWorkerCount ? &g_workers[index] : nullptr;
}

void StartTaskWorkers() {
  g_shutting_down = false;
  for (auto& worker : g_workers) worker.Start();
}

void StopTaskWorkers() {
  g_shutting_down = true;
  for (auto& worker : g_workers) worker.Stop();
}

}  // namespace ThreadHelp

void PostThreadTask(int worker, ThreadHelp::CThreadTaskBase* task) {
  if (!task) return;
  ThreadHelp::CThreadTaskMgr* mgr = ThreadHelp::TaskWorker(worker);
  if (!mgr) {
    LOG(WARNING) << "PostThreadTask: no task worker " << worker;
    delete task;
    return;
  }
  mgr->Post(task);
}
