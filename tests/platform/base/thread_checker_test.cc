/*
 * Checks that using an object from a thread it does not belong to aborts the process, and that a
 * detached checker can be claimed by another thread. The aborts happen in death-test child
 * processes, so the test itself carries on.
 */
#include "platform/base/thread_checker.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/base/message_loop.h"
#include "platform/compat/message_window.h"

namespace {

#if CORVEX_THREAD_CHECKS

class ThreadCheck : public ::testing::Test {
 protected:
  // This style runs the test binary afresh for each death statement instead of continuing in a
  // bare fork, which is unreliable once threads are involved.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadCheck, AUseFromAnotherThreadSaysWhereAndAborts) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  sys::MessageWindow window("Owned", &loop, [](unsigned, uintptr_t, intptr_t) { return true; });
  window.SetTimer(1, 1000);  // its own thread: fine
  EXPECT_DEATH(std::thread([&] { window.KillTimer(1); }).join(),
               "KillTimer: used on thread .*, not on the thread it belongs to");
  // The abort took place in the child, so here the timer is still set and its own thread can kill
  // it.
  window.KillTimer(1);
}

TEST_F(ThreadCheck, ADetachedCheckerBelongsToTheNextThreadThatChecks) {
  base::ThreadChecker checker;
  checker.Detach();
  bool there = false;
  std::thread([&] {
    // The first check after Detach() claims the checker for this thread. The claim outlasts the
    // thread, so the main thread is refused below.
    CHECK_ON_OWN_THREAD(checker);
    there = checker.CalledOnOwnThread();
  }).join();
  EXPECT_TRUE(there);
  EXPECT_FALSE(checker.CalledOnOwnThread());
  EXPECT_DEATH(CHECK_ON_OWN_THREAD(checker), "used on thread");
}

#endif

}  // namespace
