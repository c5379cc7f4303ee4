/*
 * Exercises a message loop's queue, timers, descriptor watches and quitting, then a thread that
 * owns such a loop. Closures are queued from the test's thread or another one and run on the
 * thread that runs the loop, so those on the test's own loop can change plain locals without a
 * lock. A delayed quit often ends the run, leaving time for an unwanted callback to show itself.
 * In the last test the work runs elsewhere, so its counters are atomic.
 */
#include "platform/base/message_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/callback.h"
#include "platform/base/run_loop.h"
#include "platform/base/thread.h"

namespace {

using std::chrono::milliseconds;

TEST(MessageLoop, RunsPostsInOrderIncludingThoseFromOtherThreads) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  std::vector<int> seen;
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) loop.PostTask(FROM_HERE, [&seen, i] { seen.push_back(i); });
    // The quit takes its place behind the hundred tasks posted by the same thread, so Run()
    // returns only after they have all run.
    loop.Quit();
  });
  loop.Run();
  other.join();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

TEST(MessageLoop, DelayedTasksRunByDeadlineNotByPostingOrder) {
  base::MessageLoop loop(base::MessageLoop::Type::kIO);
  std::vector<int> seen;
  // The posting order is 3, 2, 1 while the delays are 60, 30 and 0 ms, so running the tasks as
  // posted would give the reverse of the expected list.
  loop.PostDelayedTask(
      FROM_HERE, [&] { seen.push_back(3); }, milliseconds(60));
  loop.PostDelayedTask(
      FROM_HERE, [&] { seen.push_back(2); }, milliseconds(30));
  loop.PostTask(FROM_HERE, [&] { seen.push_back(1); });
  loop.PostDelayedTask(
      FROM_HERE, [&] { loop.Quit(); }, milliseconds(90));
  auto start = std::chrono::steady_clock::now();
  loop.Run();
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(90));
}

TEST(MessageLoop, TimerRepeatsUntilItStopsItself) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  int fired = 0;
  // The closure reads this by reference when it fires, which is not before Run(), so the id has
  // been assigned by then.
  int id = 0;
  id = loop.StartTimer(milliseconds(5), [&] {
    if (++fired == 3) {
      loop.StopTimer(id);
      // Another 30 ms would fit about six periods, enough for a timer that did not stop to push
      // the count past 3.
      loop.PostDelayedTask(
          FROM_HERE, [&] { loop.Quit(); }, milliseconds(30));
    }
  });
  loop.Run();
  EXPECT_EQ(fired, 3);
}

// A timer stopped by another that came due in the same turn never runs, and
// stopping one twice, or one already gone, is harmless.
TEST(MessageLoop, AStoppedTimerNeverRuns) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  int first_fired = 0, second_fired = 0;
  int first = 0, second = 0;
  // The closure captures by reference because the second id is assigned only after this timer has
  // been started.
  first = loop.StartTimer(milliseconds(5), [&] {
    ++first_fired;
    loop.StopTimer(second);
    loop.StopTimer(second);
    loop.StopTimer(first);
  });
  second = loop.StartTimer(milliseconds(5), [&] { ++second_fired; });
  const int never = loop.StartTimer(std::chrono::hours(1), [&] { ++second_fired; });
  loop.StopTimer(never);
  loop.PostDelayedTask(
      FROM_HERE, [&] { loop.Quit(); }, milliseconds(40));
  usleep(10 * 1000);  // both are due when the loop first looks
  loop.Run();
  EXPECT_EQ(first_fired, 1);
  EXPECT_EQ(second_fired, 0);
}

TEST(MessageLoop, QuitRunsWhatWasPostedBeforeItAndKeepsTheRest) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  std::vector<int> seen;
  loop.PostTask(FROM_HERE, [&] { seen.push_back(1); });
  // A quit made before Run() is remembered. It sits in the queue between the two closures, so
  // Run() executes the first and returns.
  loop.Quit();
  loop.PostTask(FROM_HERE, [&] { seen.push_back(2); });
  loop.Run();
  EXPECT_EQ(seen, (std::vector<int>{1}));
  loop.RunUntilIdle();  // the closure posted after the quit is still queued
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(MessageLoop, WatchedDescriptorWakesTheLoop) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  loop.WatchFileDescriptor(fds[0], POLLIN, [&](int fd, short) {
    char buf[16];
    ssize_t n = read(fd, buf, sizeof buf);
    // read() gives -1 on failure; the check turns that into an empty string instead of a huge
    // length. The length is also needed because the buffer has no terminating zero.
    got.assign(buf, n > 0 ? n : 0);
    // The watch ends before the descriptors are closed below, so the loop does not go on polling a
    // closed or reused number.
    loop.StopWatchingFileDescriptor(fd);
    loop.Quit();
  });
  std::thread writer([&] {
    // The delay normally lets the loop start waiting first, so that the write has to wake it.
    std::this_thread::sleep_for(milliseconds(20));
    ASSERT_EQ(write(fds[1], "ping", 4), 4);
  });
  loop.Run();
  writer.join();
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(got, "ping");
}

TEST(MessageLoop, CurrentIsPerThread) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  EXPECT_EQ(base::MessageLoop::current(), &loop);
  // Starts as non-null, so a null afterwards proves that the other thread stored it.
  base::MessageLoop* seen = &loop;
  std::thread([&] { seen = base::MessageLoop::current(); }).join();
  EXPECT_EQ(seen, nullptr);
}

struct Counter {
  int total = 0;
  void Add(int a, int b) { total += a + b; }
};

TEST(MessageLoop, RunLoopAndUnretainedBinding) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  Counter counter;
  base::RunLoop run_loop;
  // Unretained() binds a bare pointer, so the counter must live until the task has run. Here it
  // does: the task runs inside run_loop.Run().
  loop.PostTask(FROM_HERE, base::Bind(&Counter::Add, base::Unretained(&counter), 2, 3));
  loop.PostTask(FROM_HERE, run_loop.QuitClosure());
  run_loop.Run();
  EXPECT_EQ(counter.total, 5);
}

class HookedThread : public base::Thread {
 public:
  HookedThread() : base::Thread("Hooked") {}
  // The thread must stop while this class's part still exists. Later, in the base destructor,
  // CleanUp() would no longer resolve to the override and the counters would be gone.
  ~HookedThread() override { Stop(); }
  std::atomic<int> init{0}, cleanup{0};

 protected:
  void Init() override { ++init; }
  void CleanUp() override { ++cleanup; }
};

TEST(Thread, RunsHooksAndPendingWorkBeforeStopping) {
  HookedThread thread;
  ASSERT_TRUE(thread.StartWithType(base::MessageLoop::Type::kIO));
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) thread.message_loop()->PostTask(FROM_HERE, [&] { ++ran; });
  thread.Stop();
  EXPECT_EQ(ran, 10);
  EXPECT_EQ(thread.init, 1);
  EXPECT_EQ(thread.cleanup, 1);
  EXPECT_FALSE(thread.IsRunning());
}

}  // namespace
