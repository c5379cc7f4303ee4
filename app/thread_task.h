#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace ThreadHelp {

// A background task. Run does the work on a task worker; true tells the
// worker to delete the task, false that ownership passed to its callback.
class CThreadTaskBase {
 public:
  virtual ~CThreadTaskBase() = default;
  virtual bool Run() = 0;
  virtual const wchar_t* GetTaskName() = 0;
};

}  // namespace ThreadHelp

// A worker hands a finished task to OnCallBack as a plain pointer together
// with its ownership; the receiver takes it into an OwnedTask at once.
using OwnedTask = std::unique_ptr<ThreadHelp::CThreadTaskBase>;

// Receives finished tasks on the worker thread that ran them.
class TaskCallBack {
 public:
  virtual ~TaskCallBack() = default;
  virtual void OnCallBack(ThreadHelp::CThreadTaskBase* task) = 0;
};

namespace ThreadHelp {

// The end of a task's Run: the finished |task| goes to |callback|, which owns
// it from then on (it may already be deleted when this returns, so nothing of
// the task is read after the call). Returns Run's result: true (the worker
// deletes the task) only when there is no callback.
inline bool HandOverTask(CThreadTaskBase* task, TaskCallBack* callback) {
  if (!callback) return true;
  callback->OnCallBack(task);
  return false;
}

}  // namespace ThreadHelp

namespace ThreadHelp {

// One task worker: a thread draining its own first-in-first-out queue.
class CThreadTaskMgr {
 public:
  CThreadTaskMgr() = default;
  // Deletes every task still queued, unrun.
  virtual ~CThreadTaskMgr();

  // |background|: the thread runs at the lowest priority, so that its work
  // never competes with the connection or the window for the processor.
  void Start(bool background = false);
  void Post(CThreadTaskBase* task);
  // Clears the running flag and joins: at most one more queued task runs.
  void Stop();
  // The tasks queued, and the one running.
  size_t PendingCount();

 private:
  void WorkerLoop(bool background);
  // A background worker's wait while HoldBackgroundWork holds it.
  void WaitWhileHeld();

  std::deque<CThreadTaskBase*> tasks_;
  std::mutex mutex_;
  std::thread thread_;
  bool running_ = false;
  bool in_hand_ = false;  // a task taken from the queue is running
  std::atomic<bool> stopping_{false};
  std::condition_variable cond_;
};

constexpr int kTaskWorkerCount = 3;

}  // namespace ThreadHelp

// The three process-wide workers, by name.
inline constexpr int kWorkerMain = 0;     // account, data, ping and report tasks
inline constexpr int kWorkerBeacons = 1;  // statistics beacons (in the background)
inline constexpr int kWorkerEvents = 2;   // analytics events and the public-IP lookup (in the background)

namespace ThreadHelp {

// The three process-wide workers (kWorkerMain, kWorkerBeacons, kWorkerEvents).
CThreadTaskMgr* TaskWorker(int index);
void StartTaskWorkers();
// While held (a connection attempt is under way), the background workers
// start no task, for at most kMaxBackgroundHold: their requests would share
// the processor and the link with the attempt. Nothing queued is lost.
void HoldBackgroundWork(bool hold);
inline constexpr std::chrono::seconds kMaxBackgroundHold{15};
// Marks the process as shutting down (transfers in flight give up at once,
// see ShuttingDown) and stops the three workers.
void StopTaskWorkers();
bool ShuttingDown();

}  // namespace ThreadHelp

// Queues |task| on one of the three workers and takes ownership. A null task, or an
// unknown worker (the task is deleted), changes nothing.
void PostThreadTask(int worker, ThreadHelp::CThreadTaskBase* task);
