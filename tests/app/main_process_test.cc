/*
 * Follows MainProcess from construction through its threads to its teardown, and checks that
 * posting works only while the threads exist. A death test covers the watchdog that ends the
 * process when cleaning up hangs.
 */
#include "app/main_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(MainProcess, OwnsThreadsAndTearsThemDown) {
  EXPECT_EQ(MainProcess::Get(), nullptr);
  {
    MainProcess process;
    EXPECT_EQ(MainProcess::Get(), &process);
    process.CreateThreads();
    std::atomic<bool> ran{false};
    // The task writes to a local by reference, so the scope must not end before it has run. The
    // wait after the shutdown ensures that, and would hang if the shutdown dropped the task.
    ASSERT_TRUE(PostTaskToThread(kIoThread, FROM_HERE, [&] { ran = true; }));
    MainProcess::ShutdownThreadAndCleanUp();
    while (!ran) std::this_thread::yield();
  }
  EXPECT_EQ(MainProcess::Get(), nullptr);
  // Posting after the teardown must return false, not crash or queue the task.
  EXPECT_FALSE(PostTaskToThread(kFileThread, FROM_HERE, [] {}));
  EXPECT_FALSE(PostTaskToThread(kUiThread, FROM_HERE, [] {}));
}

TEST(MainProcessDeathTest, WatchdogEndsABlockedCleanUpAfterTenSeconds) {
  // This style starts the test binary afresh for the child process, because forking a process that
  // already has threads is unreliable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A blocking-pool job that never ends holds the pool's shutdown.
        GetBlockingPool()->PostWorkerTask(FROM_HERE, [] {
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        });
        auto start = std::chrono::steady_clock::now();
        MainProcess::ShutdownThreadAndCleanUp();
        // Not reached: the watchdog ended the process.
        fprintf(stderr, "returned after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                        .count()));
        std::exit(3);
      },
      testing::ExitedWithCode(0), "did not finish in 10000 ms");
}

}  // namespace
