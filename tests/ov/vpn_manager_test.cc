/*
 * Drives the state holder and the engine host with recording implementations, so the tests compare
 * exact lists of state pairs and engine calls. The observer stores each reported change as an
 * (old, new) pair; the engine logs the host's calls as strings and answers a time-out by moving
 * the host to failed. The host tests create a message loop first, because posted messages and the
 * deadline reach the engine through it.
 */
#include "ov/common/vpn_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ov/common/engine_host.h"
#include "platform/base/message_loop.h"

namespace {

struct Observer : ClientCb {
  std::vector<std::pair<int, int>> changes;
  void OnStateChanged(VpnManager*, int old_state, int new_state) override {
    changes.emplace_back(old_state, new_state);
  }
  void OnByteCount(int64_t, int64_t) override {}
};

TEST(EngineState, ReportsRealChangesOnly) {
  Observer observer;
  EngineState state(nullptr);
  state.Change(kVpnConnecting);  // no observer yet: stored, not reported
  state.SetObserver(&observer);
  // The state is already 1, so this repetition adds no pair even though the observer is now set.
  state.Change(kVpnConnecting);
  state.Change(kVpnConnected);
  // The unreported change still moves the stored state from 2 to 4, which is why the next pair is
  // {4, 5} and not {2, 5}.
  state.Change(kVpnDisconnecting, /*report=*/false);
  state.Change(kVpnDisconnected);
  EXPECT_EQ(observer.changes, (std::vector<std::pair<int, int>>{{1, 2}, {4, 5}}));
  EXPECT_EQ(state.state(), kVpnDisconnected);
}

// An engine reduced to what the host calls: it records the calls.
struct RecordingEngine : EngineHost::Engine {
  std::vector<std::string> calls;
  // Filled in after construction, because the host's constructor already needs the engine's
  // address.
  EngineHost* host = nullptr;
  bool OnEngineMessage(unsigned message, uintptr_t wparam, intptr_t) override {
    calls.push_back("message " + std::to_string(message) + "/" + std::to_string(wparam));
    return true;
  }
  void OnConnectingTimeout() override {
    calls.push_back("timeout");
    if (host->state() == kVpnConnecting) host->Change(kVpnConnectFailed);
  }
  void OnAttemptOver() override { calls.push_back("over"); }
};

TEST(EngineHost, TheDeadlineEndsAConnectingAttemptOnce) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  RecordingEngine engine;
  Observer observer;
  EngineHost host(nullptr, &engine, "Test");
  engine.host = &host;
  host.SetObserver(&observer);
  host.Change(kVpnConnecting);
  host.StartDeadline(5);
  // Sixty milliseconds would fit about twelve periods of 5 ms, so a deadline that repeated would
  // leave extra entries in the log.
  loop.PostDelayedTask(
      FROM_HERE, [&] { loop.Quit(); }, std::chrono::milliseconds(60));
  loop.Run();
  // The deadline stopped itself: one time-out, not one every 5 ms.
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"timeout", "over"}));
  EXPECT_EQ(observer.changes, (std::vector<std::pair<int, int>>{{0, 1}, {1, 3}}));
}

TEST(EngineHost, EndMapsEachStateToItsEnd) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  struct Case {
    int from;
    int to;
    bool over;
  };
  // A connecting attempt ends as failed and a connected one as disconnected. The other three
  // states stay as they are, and the engine is told nothing.
  for (const Case c : {Case{kVpnConnecting, kVpnConnectFailed, true}, Case{kVpnConnected, kVpnDisconnected, true},
                       Case{kVpnIdle, kVpnIdle, false}, Case{kVpnDisconnecting, kVpnDisconnecting, false},
                       Case{kVpnConnectFailed, kVpnConnectFailed, false}}) {
    RecordingEngine engine;
    EngineHost host(nullptr, &engine, "Test");
    host.Change(c.from, /*report=*/false);
    // Dropping whatever the setup change logged leaves only the calls made from here on.
    engine.calls.clear();
    // The loop is not run in this test, so the deadline cannot fire and the end has to come from
    // End() itself.
    host.StartDeadline(1000);
    host.End();
    EXPECT_EQ(host.state(), c.to) << c.from;
    EXPECT_EQ(engine.calls.size(), c.over ? 1u : 0u) << c.from;
  }
}

TEST(EngineHost, NothingReachesTheEngineAfterClose) {
  base::MessageLoop loop(base::MessageLoop::Type::kUI);
  RecordingEngine engine;
  auto host = std::make_unique<EngineHost>(nullptr, &engine, "Test");
  // The poster is held by value, so it can be used from another thread and still be called once
  // the host is gone.
  const auto poster = host->poster();
  std::thread([&] { poster.Post(2024, 7); }).join();
  loop.RunUntilIdle();
  host->StartDeadline(1);
  host->Close();
  // The host still exists here but is closed: this message is dropped, and so is the 1 ms deadline
  // started before Close().
  poster.Post(2025);
  host.reset();
  poster.Post(2026);  // a reader thread's last word, after the engine went
  loop.PostDelayedTask(
      FROM_HERE, [&] { loop.Quit(); }, std::chrono::milliseconds(20));
  loop.Run();
  EXPECT_EQ(engine.calls, (std::vector<std::string>{"message 2024/7"}));
}

}  // namespace
