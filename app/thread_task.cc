#include "app/thread_task.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

#include "platform/base/logging.h"
#include "platform/base/thread.h"

namespace ThreadHelp {
namespace {

// Statistics and analytics wait for the processor: measured, their requests
// at connect time made the connection itself a fifth slower on two cores.
constexpr int kBackgroundNice = 19;

std::mutex g_hold_mutex;
std::condition_variable g_hold_cond;
bool g_hold = false;

}  // namespace

CThreadTaskMgr::~CThreadTaskMgr() {
  Stop();
  for (CThreadTaskBase* task : tasks_) delete task;
  tasks_.clear();
}

void CThreadTaskMgr::Start(bool background) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_.joinable()) return;
  running_ = true;
  stopping_ = false;
  thread_ = std::thread(&CThreadTaskMgr::WorkerLoop, this, background);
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
  stopping_ = true;
  { std::lock_guard<std::mutex> lock(g_hold_mutex); }
  g_hold_cond.notify_all();
  if (thread_.joinable()) thread_.join();
}

size_t CThreadTaskMgr::PendingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size() + (in_hand_ ? 1 : 0);
}

void CThreadTaskMgr::WaitWhileHeld() {
  std::unique_lock<std::mutex> lock(g_hold_mutex);
  g_hold_cond.wait_for(lock, kMaxBackgroundHold, [this] { return !g_hold || stopping_; });
}

void HoldBackgroundWork(bool hold) {
  {
    std::lock_guard<std::mutex> lock(g_hold_mutex);
    g_hold = hold;
  }
  g_hold_cond.notify_all();
}

void CThreadTaskMgr::WorkerLoop(bool background) {
  base::SetCurrentThreadName("TaskWorker");
  // Linux keeps a nice value per thread: this one alone.
  if (background && setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackgroundNice) != 0) {
    LOG(WARNING) << "TaskWorker: cannot lower its priority";
  }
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
      if (background) {
        lock.unlock();
        WaitWhileHeld();
        lock.lock();
        if (tasks_.empty()) continue;
      }
      task = tasks_.front();
      tasks_.pop_front();
      in_hand_ = task != nullptr;
    }
    if (!task) {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
      return;
    }
    if (task->Run()) delete task;
    std::lock_guard<std::mutex> lock(mutex_);
    in_hand_ = false;
  }
}

namespace {
CThreadTaskMgr g_workers[kTaskWorkerCount];
std::atomic<bool> g_shutting_down{false};
}  // namespace

bool ShuttingDown() { return g_shutting_down; }

CThreadTaskMgr* TaskWorker(int index) { return index >= 0 && index < kTaskWorkerCount ? &g_workers[index] : nullptr; }

void StartTaskWorkers() {
  g_shutting_down = false;
  for (int i = 0; i < kTaskWorkerCount; ++i) g_workers[i].Start(i != kWorkerMain);  // the others in the background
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
