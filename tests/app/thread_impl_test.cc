/*
 * Posts work to threads by identifier and checks what happens before they are registered, while
 * they run and after they are gone, then follows finished tasks back to the UI thread.
 * Registration is process-wide, so the tests hold their threads in scoped objects and leave the
 * identifiers free for the next test. The test's own thread plays the UI thread: its loop runs
 * only when a test pumps it, so the state between a post and its execution can be checked. The
 * routing test at the end needs no thread and checks a plain lookup by task name.
 */
#include "app/thread_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "app/task_dispatch.h"
#include "platform/base/run_loop.h"

namespace {

TEST(NamedThreads, PostingIdentifiersAndTeardown) {
  EXPECT_FALSE(PostTaskToThread(kIoThread, FROM_HERE, [] {}));  // nothing registered yet
  int id = -1;
  EXPECT_FALSE(GetCurrentThreadIdentifier(&id));

  base::MessageLoop ui_loop(base::MessageLoop::Type::kUI);
  auto ui = std::make_unique<ThreadImpl>(kUiThread, &ui_loop);
  // Slot i - 1 holds the thread with identifier i, so the four slots fit only while the
  // identifiers from kFileThread to kWiFiThread run from 1 to 4. The UI thread has no slot because
  // it wraps the loop above.
  std::unique_ptr<SubThread> threads[4];
  for (int i = kFileThread; i <= kWiFiThread; ++i) {
    threads[i - 1] = std::make_unique<SubThread>(i);
    ASSERT_TRUE(threads[i - 1]->Start());
    EXPECT_EQ(threads[i - 1]->message_loop()->type(), ThreadLoopType(i));
  }
  EXPECT_EQ(ThreadLoopType(kIoThread), base::MessageLoop::Type::kIO);
  EXPECT_EQ(ThreadLoopType(kFileThread), base::MessageLoop::Type::kUI);

  ASSERT_TRUE(GetCurrentThreadIdentifier(&id));
  EXPECT_EQ(id, kUiThread);

  // Each named thread knows its identifier and can post back to the UI thread.
  std::vector<int> seen;
  base::RunLoop run_loop;
  for (int target = kFileThread; target <= kWiFiThread; ++target) {
    // The identifier is read on the target thread, but seen is changed only by the inner task on
    // the UI thread, so it needs no lock.
    ASSERT_TRUE(PostTaskToThread(target, FROM_HERE, [&seen, target] {
      int mine = -1;
      GetCurrentThreadIdentifier(&mine);
      PostTaskToThread(kUiThread, FROM_HERE, [&seen, mine, target] {
        EXPECT_EQ(mine, target);
        seen.push_back(mine);
      });
    }));
  }
  std::function<void()> wait_for_all;
  // Polls from within the loop: until all four replies are in, it posts itself again 2 ms later,
  // then quits the loop. It refers to itself by reference, so the variable must outlive Run.
  wait_for_all = [&] {
    if (seen.size() == 4) return run_loop.Quit();
    ui_loop.PostDelayedTask(FROM_HERE, wait_for_all, std::chrono::milliseconds(2));
  };
  ui_loop.PostTask(FROM_HERE, wait_for_all);
  run_loop.Run();
  EXPECT_EQ(seen.size(), 4u);

  // Teardown in reverse order: a stopped thread refuses posts.
  threads[3].reset();
  EXPECT_FALSE(PostTaskToThread(kWiFiThread, FROM_HERE, [] {}));
  EXPECT_TRUE(PostTaskToThread(kFileThread, FROM_HERE, [] {}));
  for (int i = 2; i >= 0; --i) threads[i].reset();
  ui.reset();
  // The message loop itself still exists here; it is the end of the ThreadImpl that makes the post
  // fail.
  EXPECT_FALSE(PostTaskToThread(kUiThread, FROM_HERE, [] {}));
  EXPECT_FALSE(PostTaskToThread(7, FROM_HERE, [] {}));
}

TEST(NamedThreads, DelegateHooksRunOnTheThread) {
  struct Delegate : ThreadDelegate {
    std::atomic<int> init{0}, cleanup{0};
    void Init() override { ++init; }
    void CleanUp() override { ++cleanup; }
  } delegate;
  SetThreadDelegate(kDbThread, &delegate);
  {
    // The inner scope ends the thread before the counts are read, which is what makes CleanUp run
    // in time.
    SubThread thread(kDbThread);
    ASSERT_TRUE(thread.Start());
  }
  // Unregisters the delegate, which is a local object, before it goes out of scope.
  SetThreadDelegate(kDbThread, nullptr);
  EXPECT_EQ(delegate.init, 1);
  EXPECT_EQ(delegate.cleanup, 1);
}

TEST(NamedThreads, BlockingPoolIsSharedAndRuns) {
  base::SequencedWorkerPool* pool = GetBlockingPool();
  EXPECT_EQ(pool, GetBlockingPool());
  std::promise<void> done;
  ASSERT_TRUE(pool->PostWorkerTask(FROM_HERE, [&] { done.set_value(); }));
  // The time limit turns a pool that does not run the task into a failure instead of a hang.
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// Counts its destructions in an int owned by the test, so the count can be read after the task is
// gone.
struct CountedTask : ThreadHelp::CThreadTaskBase {
  explicit CountedTask(int* deleted) : deleted_(deleted) {}
  ~CountedTask() override { ++*deleted_; }
  bool Run() override { return true; }
  const wchar_t* GetTaskName() override { return L"HttpPost"; }
  int* deleted_;
};

struct Receiver {
  // Takes the task by value and keeps nothing, so the task dies with the call.
  void OnTaskDone(OwnedTask) {}
};

TEST(TaskReturn, ClosureWayDeletesTheTaskWhenTheUiThreadIsGone) {
  int deleted = 0;
  Receiver receiver;
  // With no UI thread registered the task cannot be handed over, so it is already destroyed when
  // this call returns.
  ReturnTaskToUiThread(FROM_HERE, &receiver, &Receiver::OnTaskDone, std::make_unique<CountedTask>(&deleted));
  EXPECT_EQ(deleted, 1);

  base::MessageLoop ui_loop(base::MessageLoop::Type::kUI);
  ThreadImpl ui(kUiThread, &ui_loop);
  ReturnTaskToUiThread(FROM_HERE, &receiver, &Receiver::OnTaskDone, std::make_unique<CountedTask>(&deleted));
  EXPECT_EQ(deleted, 1);  // not yet: it waits on the UI loop
  ui_loop.RunUntilIdle();
  EXPECT_EQ(deleted, 2);
}

TEST(TaskReturn, WindowMessageRoutes) {
  struct Case {
    const wchar_t* name;
    TaskAction action;
    // Rows that post a message carry its number and the others carry 0. Unknown, empty and null
    // names all end in kDelete.
    unsigned message;
  } cases[] = {
      {L"HttpPost", TaskAction::kPostMessage, 1125},
      {L"PingCMD", TaskAction::kPostMessage, 1126},
      {L"StatTask", TaskAction::kPostMessage, 1130},
      {L"ReportConnectTask", TaskAction::kPostMessage, 1135},
      {L"GetHostIP", TaskAction::kStorePublicIp, 0},
      {L"LoadProxyIpTask", TaskAction::kDelete, 0},
      {L"httppost", TaskAction::kDelete, 0},  // exact comparison
      {L"", TaskAction::kDelete, 0},
      {nullptr, TaskAction::kDelete, 0},
  };
  for (const auto& c : cases) {
    TaskRoute route = RouteFinishedTask(c.name);
    EXPECT_EQ(route.action, c.action);
    EXPECT_EQ(route.message, c.message);
  }
}

}  // namespace
