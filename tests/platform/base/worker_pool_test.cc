/*
 * Checks a worker pool's shutdown and parallelism, and the running of exit callbacks. Shutdown()
 * also serves as the wait for the workers: the counters are read only after it has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/base/at_exit.h"
#include "platform/base/sequenced_worker_pool.h"

namespace {

TEST(SequencedWorkerPool, ShutdownRunsQueuedWorkThenRefusesMore) {
  base::SequencedWorkerPool pool(3, "Pool");
  std::atomic<int> ran{0};
  for (int i = 0; i < 50; ++i) {
    // Fifty sleeps of 1 ms on three threads normally outlast the posting loop, so Shutdown() finds
    // work still queued.
    pool.PostWorkerTask(FROM_HERE, [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ran;
    });
  }
  pool.Shutdown();
  EXPECT_EQ(ran, 50);
  EXPECT_FALSE(pool.PostWorkerTask(FROM_HERE, [&] { ++ran; }));
  pool.Shutdown();  // a second shutdown is harmless
  EXPECT_EQ(ran, 50);
}

TEST(SequencedWorkerPool, UsesSeveralThreadsAtOnce) {
  base::SequencedWorkerPool pool(3, "Pool");
  std::atomic<int> inside{0}, peak{0};
  for (int i = 0; i < 6; ++i) {
    pool.PostWorkerTask(FROM_HERE, [&] {
      int now = ++inside;
      // Raises the peak without a lock. A failed exchange reloads seen with the current peak, and
      // the loop ends once that is at least now: with now at 2 and the peak at 3, nothing is
      // written.
      for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      --inside;
    });
  }
  pool.Shutdown();
  // Two at once is enough to prove overlap, as a third thread may start late; three is the pool's
  // size and a firm limit.
  EXPECT_GE(peak, 2);
  EXPECT_LE(peak, 3);
}

TEST(AtExitManager, RunsCallbacksLastFirstAndOnlyWhileItExists) {
  std::vector<int> order;
  {
    base::AtExitManager manager;
    EXPECT_TRUE(base::AtExitManager::RegisterCallback([&] { order.push_back(1); }));
    EXPECT_TRUE(base::AtExitManager::RegisterCallback([&] { order.push_back(2); }));
  }
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_FALSE(base::AtExitManager::RegisterCallback([&] { order.push_back(3); }));
}

}  // namespace
