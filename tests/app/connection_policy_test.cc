/*
 * Tables for three decisions that depend on their arguments alone: what follows a failed attempt,
 * how far the progress bar stands, and when the tunnel's network settings are applied or given
 * back. Pages, engine states and elapsed time are passed in as plain values, so no engine, view or
 * clock is needed.
 */
#include "app/connection_policy.h"

#include <gtest/gtest.h>

#include "ov/common/vpn_manager.h"

namespace {

using Page = ConnectionView::Page;

// The page is weighed first: on the idle page the answer is kNothing whatever the other facts say.
// Next comes another user's tunnel, which beats node-test mode. Node-test mode lifts the budget
// only while connecting; when reconnecting, a spent budget still ends the round.
TEST(ConnectionPolicy, AfterAFailedAttempt) {
  struct Case {
    const char* what;
    // The values stand for the page, a catalogue being present, the budget being spent, node-test
    // mode, and a tunnel held by another user. Rows with four values leave the last one at its
    // default.
    FailureFacts facts;
    FailureStep step;
  } cases[] = {
      {"a series within its budget goes on", {Page::kConnecting, true, false, false}, FailureStep::kTryNextNode},
      {"a spent budget ends the series", {Page::kConnecting, true, true, false}, FailureStep::kGiveUp},
      {"node-test mode visits every node", {Page::kConnecting, true, true, true}, FailureStep::kTryNextNode},
      {"no catalogue: nothing to try yet", {Page::kConnecting, false, false, false}, FailureStep::kNothing},
      {"no catalogue and the budget spent", {Page::kConnecting, false, true, false}, FailureStep::kGiveUp},
      {"a lost connection returns to idle", {Page::kConnected, true, false, false}, FailureStep::kReturnToIdle},
      {"lost in node-test mode: idle too", {Page::kConnected, true, true, true}, FailureStep::kReturnToIdle},
      {"stopped by the user meanwhile", {Page::kIdle, true, false, false}, FailureStep::kNothing},
      {"idle with the budget spent", {Page::kIdle, true, true, true}, FailureStep::kNothing},
      {"another user's tunnel: no node can help",
       {Page::kConnecting, true, false, false, true},
       FailureStep::kMachineTaken},
      {"... not even in node-test mode", {Page::kConnecting, true, false, true, true}, FailureStep::kMachineTaken},
      {"... stopped by the user meanwhile", {Page::kIdle, true, false, false, true}, FailureStep::kNothing},
      {"reconnecting: the round goes on", {Page::kReconnecting, true, false, false}, FailureStep::kTryNextNode},
      {"reconnecting: a spent budget ends the round",
       {Page::kReconnecting, true, true, false},
       FailureStep::kRoundOver},
      {"reconnecting: never the failure notice", {Page::kReconnecting, true, true, true}, FailureStep::kRoundOver},
      {"reconnecting without a catalogue", {Page::kReconnecting, false, false, false}, FailureStep::kRoundOver},
      {"reconnecting: another user's tunnel",
       {Page::kReconnecting, true, false, false, true},
       FailureStep::kMachineTaken},
  };
  for (const auto& c : cases) EXPECT_EQ(AfterFailedAttempt(c.facts), c.step) << c.what;
}

TEST(ConnectionPolicy, ProgressRisesFastThenSlowsAndStopsShortOfTheEnd) {
  constexpr unsigned kBudget = 90000;
  EXPECT_EQ(ConnectingProgress(0, kBudget), 0);
  int last = 0;
  // The loop runs to twice the budget, so an attempt that overruns is covered too: the value may
  // neither fall back nor pass 99.
  for (uint64_t t = 5000; t <= 2 * kBudget; t += 5000) {
    const int p = ConnectingProgress(t, kBudget);
    EXPECT_GE(p, last) << t;
    EXPECT_LE(p, 99) << t;
    last = p;
  }
  // This is a lower bound, so the curve may be reshaped as long as 30000 of 90000 already gives 70
  // or more. The value at the full budget is fixed exactly.
  EXPECT_GE(ConnectingProgress(kBudget / 3, kBudget), 70);  // two thirds of the way after a third of the time
  EXPECT_EQ(ConnectingProgress(kBudget, kBudget), 99);
}

// The settings are given back once per connection. A user's disconnect restores them on entering
// kVpnDisconnecting, so the following move to kVpnDisconnected must do nothing. A drop skips that
// middle state and restores directly.
TEST(ConnectionPolicy, TheNetworkFollowsTheEngine) {
  struct Case {
    const char* what;
    int from, to;
    // True after a drop under protection. It suppresses the restore, both for the drop itself and
    // for failed attempts that follow it, so the settings stay in place between attempts.
    bool dropped;
    bool apply, restore;
  } cases[] = {
      {"up: the tunnel's settings", kVpnConnecting, kVpnConnected, false, true, false},
      {"the user's disconnect", kVpnConnected, kVpnDisconnecting, false, false, true},
      {"disconnecting ends", kVpnDisconnecting, kVpnDisconnected, false, false, false},
      {"a drop, protection off", kVpnConnected, kVpnDisconnected, false, false, true},
      {"a protected drop: nothing given back", kVpnConnected, kVpnDisconnected, true, false, false},
      {"a failed attempt", kVpnConnecting, kVpnConnectFailed, false, false, true},
      {"a failed attempt after a drop keeps the resolver", kVpnConnecting, kVpnConnectFailed, true, false, false},
      {"connecting", kVpnIdle, kVpnConnecting, true, false, false},
  };
  for (const auto& c : cases) {
    const NetworkStep step = NetworkStepFor(c.from, c.to, c.dropped);
    EXPECT_EQ(step.apply_tunnel, c.apply) << c.what;
    EXPECT_EQ(step.restore_tunnel, c.restore) << c.what;
  }
}

}  // namespace
