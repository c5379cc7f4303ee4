#include "app/thread_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct Log {
  std::mutex mutex;
  std::vector<int> ran;
  std::atomic<int> deleted{0};
};

class RecordingTask : public ThreadHelp::CThreadTaskBase {
 public:
  RecordingTask(Log* log, int id, TaskCallBack* callback = nullptr, int sleep_ms = 0)
      : log_(log), id_(id), callback_(callback), sleep_ms_(sleep_ms) {}
  ~RecordingTask() override { ++log_->deleted; }
  bool Run() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms_));
    {
      std::lock_guard<std::mutex> lock(log_->mutex);
      log_->ran.push_back(id_);
    }
    return ThreadHelp::HandOverTask(this, callback_);
  }
  const wchar_t* GetTaskName() override { return L"StatTask"; }

 private:
  Log* log_;
  int id_;
  TaskCallBack* callback_;
  int sleep_ms_;
};

// Blocks the worker inside Run until released, so a test can queue behind it.
class GateTask : public ThreadHelp::CThreadTaskBase {
 public:
  bool Run() override {
    std::unique_lock<std::mutex> lock(mutex);
    entered = true;
    cond.notify_all();
    cond.wait(lock, [this] { return open; });
    return false;  // owned by the test
  }
  const wchar_t* GetTaskName() override { return L"Gate"; }
  void WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    cond.wait(lock, [this] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cond.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cond;
  bool entered = false, open = false;
};

struct CollectingCallback : TaskCallBack {
  std::mutex mutex;
  std::vector<ThreadHelp::CThreadTaskBase*> received;
  void OnCallBack(ThreadHelp::CThreadTaskBase* task) override {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(task);
  }
};

TEST(TaskWorker, RunsInOrderAndDeletesTasksWithoutCallback) {
  Log log;
  {
    ThreadHelp::CThreadTaskMgr worker;
    worker.Start();
    for (int i = 0; i < 20; ++i) worker.Post(new RecordingTask(&log, i));
    while (log.deleted < 20) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    worker.Stop();
  }
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(log.ran, expected);
}

// A callback that deletes the task at once (as the session does with a
// result it only copies): the worker must not touch the task afterwards.
TEST(TaskWorker, ACallbackMayDeleteTheTaskAtOnce) {
  struct Deleting : TaskCallBack {
    void OnCallBack(ThreadHelp::CThreadTaskBase* task) override { delete task; }
  } callback;
  Log log;
  ThreadHelp::CThreadTaskMgr worker;
  worker.Start();
  for (int i = 0; i < 200; ++i) worker.Post(new RecordingTask(&log, i, &callback));
  while (log.deleted < 200) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  worker.Stop();
  EXPECT_EQ(log.deleted.load(), 200);  // each once: a second delete would count again
}

TEST(TaskWorker, CallbackTakesOwnership) {
  Log log;
  CollectingCallback callback;
  ThreadHelp::CThreadTaskMgr worker;
  worker.Start();
  worker.Post(new RecordingTask(&log, 1, &callback));
  while (true) {
    std::lock_guard<std::mutex> lock(callback.mutex);
    if (!callback.received.empty()) break;
  }
  worker.Stop();
  EXPECT_EQ(log.deleted, 0);  // the worker did not delete it
  delete callback.received[0];
  EXPECT_EQ(log.deleted, 1);
}

TEST(TaskWorker, StoppingRunsAtMostOneMoreAndDestructionDeletesTheRest) {
  Log log;
  GateTask gate;
  {
    ThreadHelp::CThreadTaskMgr worker;
    worker.Start();
    worker.Post(&gate);
    gate.WaitEntered();
    EXPECT_EQ(worker.PendingCount(), 1u);  // the one running
    for (int i = 0; i < 5; ++i) worker.Post(new RecordingTask(&log, i));
    std::thread stopper([&] { worker.Stop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
    stopper.join();
    EXPECT_LE(log.ran.size(), 1u);
    EXPECT_EQ(worker.PendingCount() + log.ran.size(), 5u);
  }
  EXPECT_EQ(log.deleted, 5);  // the unrun ones went with the worker object
  EXPECT_LE(log.ran.size(), 1u);
}

TEST(TaskWorker, PostedToAStoppedWorkerStaysQueuedUntilDestruction) {
  Log log;
  {
    ThreadHelp::CThreadTaskMgr worker;
    worker.Start();
    worker.Stop();
    worker.Post(new RecordingTask(&log, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(worker.PendingCount(), 1u);
  }
  EXPECT_TRUE(log.ran.empty());
  EXPECT_EQ(log.deleted, 1);
}

TEST(TaskWorker, NullTaskEndsTheWorker) {
  Log log;
  ThreadHelp::CThreadTaskMgr worker;
  worker.Start();
  worker.Post(nullptr);
  worker.Post(new RecordingTask(&log, 1));
  worker.Stop();  // joins: the null task already ended the loop
  EXPECT_TRUE(log.ran.empty());
}

// Each task waits until all three are inside Run at once; that only
// happens when the three workers run them side by side.
class RendezvousTask : public ThreadHelp::CThreadTaskBase {
 public:
  struct Shared {
    std::mutex mutex;
    std::condition_variable cond;
    int inside = 0;
    std::atomic<int> met{0};
  };
  explicit RendezvousTask(Shared* shared) : shared_(shared) {}
  bool Run() override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    ++shared_->inside;
    shared_->cond.notify_all();
    if (shared_->cond.wait_for(lock, std::chrono::seconds(10), [this] { return shared_->inside == 3; })) {
      ++shared_->met;
    }
    return true;
  }
  const wchar_t* GetTaskName() override { return L"Rendezvous"; }

 private:
  Shared* shared_;
};

TEST(TaskWorker, DifferentWorkersRunConcurrently) {
  Log log;
  RendezvousTask::Shared shared;
  ThreadHelp::StartTaskWorkers();
  for (int worker = 0; worker < 3; ++worker) PostThreadTask(worker, new RendezvousTask(&shared));
  PostThreadTask(0, nullptr);                     // ignored: the worker keeps going
  PostThreadTask(5, new RecordingTask(&log, 5));  // no such worker: deleted at once
  EXPECT_EQ(log.deleted, 1);
  PostThreadTask(0, new RecordingTask(&log, 0));
  while (log.deleted < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ThreadHelp::StopTaskWorkers();
  EXPECT_EQ(shared.met, 3);
  EXPECT_EQ(log.ran, std::vector<int>{0});
}

// While a connection attempt holds them, the background workers start
// nothing; the foreground worker goes on; released, everything queued runs.
TEST(TaskWorker, BackgroundWorkWaitsWhileHeldAndNothingIsLost) {
  Log log;
  ThreadHelp::StartTaskWorkers();
  ThreadHelp::HoldBackgroundWork(true);
  PostThreadTask(1, new RecordingTask(&log, 1));
  PostThreadTask(2, new RecordingTask(&log, 2));
  PostThreadTask(0, new RecordingTask(&log, 0));
  while (log.deleted < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the held ones had their chance
  {
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(log.ran, std::vector<int>{0});
  }
  ThreadHelp::HoldBackgroundWork(false);
  while (log.deleted < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ThreadHelp::StopTaskWorkers();
  EXPECT_EQ(log.ran.size(), 3u);
}

// A hold never keeps a worker from stopping.
TEST(TaskWorker, AHeldWorkerStopsAtOnce) {
  Log log;
  ThreadHelp::StartTaskWorkers();
  ThreadHelp::HoldBackgroundWork(true);
  PostThreadTask(2, new RecordingTask(&log, 2));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = std::chrono::steady_clock::now();
  ThreadHelp::StopTaskWorkers();
  EXPECT_LT(std::chrono::steady_clock::now() - start, ThreadHelp::kMaxBackgroundHold / 2);
  ThreadHelp::HoldBackgroundWork(false);
}

}  // namespace
