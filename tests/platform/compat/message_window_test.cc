/*
 * Checks a window whose handler is run by a message loop: the order of posts, timers, and what
 * becomes of messages still waiting when the window goes. Posting only queues, so a test can post,
 * destroy the window and then run the loop to see that nothing arrives. Each window is declared
 * after its loop and so is destroyed before it.
 */
#include "platform/compat/message_window.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/message_loop.h"

namespace {

TEST(MessageWindow, PostsFromOtherThreadsArriveOnTheLoopInOrder) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  std::vector<unsigned> seen;
  sys::MessageWindow window("Test", &loop, [&](unsigned m, uintptr_t w, intptr_t) {
    // Adding the parameter checks both values in one number: 2024 + 0, 2025 + 1 and 2026 + 2 give
    // 2024, 2026 and 2028. The first post also shows that an omitted parameter is 0.
    seen.push_back(m + static_cast<unsigned>(w));
    if (seen.size() == 3) loop.Quit();
    return true;
  });
  std::thread([&] {
    window.PostMessage(2024);
    window.PostMessage(2025, 1);
    window.PostMessage(2026, 2);
  }).join();
  loop.Run();
  EXPECT_EQ(seen, (std::vector<unsigned>{2024, 2026, 2028}));
}

TEST(MessageWindow, MessagesToADestroyedWindowAreDropped) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  int handled = 0;
  auto window = std::make_unique<sys::MessageWindow>("Gone", &loop, [&](unsigned, uintptr_t, intptr_t) {
    ++handled;
    return true;
  });
  window->PostMessage(2029);
  window.reset();
  loop.RunUntilIdle();
  EXPECT_EQ(handled, 0);
}

TEST(MessageWindow, AnOwnedPayloadArrivesOnceOrIsDestroyedWithTheWindowGone) {
  struct Payload {
    explicit Payload(int* destroyed) : destroyed(destroyed) {}
    // The count lives in the test, reached through the pointer, so it can be read after the
    // payload is gone.
    ~Payload() { ++*destroyed; }
    int* destroyed;
  };
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  int destroyed = 0;
  std::vector<unsigned> delivered;
  auto window =
      std::make_unique<sys::MessageWindow>("Owned", &loop, [](unsigned, uintptr_t, intptr_t) { return false; });
  const sys::MessageWindow::Poster poster = window->GetPoster();
  // Taking the pointer by value makes this callback the owner, so the payload is destroyed when
  // the call is over.
  auto deliver = [&](unsigned message, std::unique_ptr<Payload> payload) {
    ASSERT_TRUE(payload);
    delivered.push_back(message);
  };
  std::thread([&] { poster.PostOwned<Payload>(2030, std::make_unique<Payload>(&destroyed), deliver); }).join();
  loop.RunUntilIdle();
  EXPECT_EQ(delivered, (std::vector<unsigned>{2030}));
  EXPECT_EQ(destroyed, 1);  // the receiver dropped it

  poster.PostOwned<Payload>(2031, std::make_unique<Payload>(&destroyed), deliver);
  window.reset();
  loop.RunUntilIdle();
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(destroyed, 2);  // never delivered, still destroyed
}

TEST(MessageWindow, TimersFireUntilKilled) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  int fired = 0;
  // Declared before it is filled so that the handler can reach the window through it; the handler
  // first runs inside loop.Run(), after the assignment.
  std::unique_ptr<sys::MessageWindow> window;
  window = std::make_unique<sys::MessageWindow>("Timers", &loop, [&](unsigned m, uintptr_t id, intptr_t) {
    EXPECT_EQ(m, sys::MessageWindow::kTimerMessage);
    EXPECT_EQ(id, 1003u);
    // The timer is killed from within its own handler. The 30 ms that follow would fit six more
    // periods of 5 ms if it were still running.
    if (++fired == 2) {
      window->KillTimer(1003);
      loop.PostDelayedTask(
          FROM_HERE, [&] { loop.Quit(); }, std::chrono::milliseconds(30));
    }
    return true;
  });
  window->SetTimer(1003, 5);
  EXPECT_TRUE(window->HasTimer(1003));
  loop.Run();
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(window->HasTimer(1003));
  // If this timer survived the window, it would fire within the 40 ms below, fail the handler's
  // check for id 1003 and raise the count.
  window->SetTimer(1002, 10);
  window.reset();  // its timers go with it
  loop.PostDelayedTask(
      FROM_HERE, [&] { loop.Quit(); }, std::chrono::milliseconds(40));
  loop.Run();
  EXPECT_EQ(fired, 2);
}

}  // namespace
