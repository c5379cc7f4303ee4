/*
 * Checks what the client does after losing a connection: start a round of attempts, wait, show the
 * failure notice or stop. NextReconnectStep gets one event and the current facts and returns an
 * action with a delay; it keeps no state, so the caller supplies the number of finished rounds.
 * The second test fixes the waiting times by themselves.
 */
#include "app/reconnect_policy.h"

#include <gtest/gtest.h>

namespace {

using A = ReconnectAction;
using E = ReconnectEvent;

// Lets a table row give its facts in braces. They are copied by name into ReconnectFacts below, so
// the rows do not depend on the field order of that type.
struct Facts {
  // auto_reconnect counts only at the moment of the loss. From then on reconnecting decides, which
  // is why a series goes on after the setting is turned off, and why a late kDelayOver is ignored
  // once the series has ended. round_running separates the two kOnline cases: a wait is cut short,
  // a running round is left alone.
  bool auto_reconnect, reconnecting, online, round_running;
  int rounds_over;
};

TEST(ReconnectPolicy, WhatALossAndItsRoundsLeadTo) {
  struct Case {
    const char* what;
    E event;
    Facts f;
    A action;
    // Zero for actions that do not wait. For kWaitForNetwork it is an upper limit: if no kOnline
    // arrives within 30000 ms, kDelayOver starts a round even though the client still counts as
    // offline. A missed network notice therefore cannot stall the series.
    unsigned delay_ms;
  } cases[] = {
      {"a loss while online: a round at once", E::kTunnelLost, {true, false, true, false, 0}, A::kStartRound, 0},
      {"a loss while offline: wait for the network (30 s at most)",
       E::kTunnelLost,
       {true, false, false, false, 0},
       A::kWaitForNetwork,
       30000},
      {"a loss with the setting off: the failure notice",
       E::kTunnelLost,
       {false, false, true, false, 0},
       A::kFailureNotice,
       0},
      {"... offline too", E::kTunnelLost, {false, false, false, false, 0}, A::kFailureNotice, 0},
      {"the first round over: 1 s", E::kRoundOver, {true, true, true, false, 1}, A::kWait, 1000},
      {"the third: 4 s", E::kRoundOver, {true, true, true, false, 3}, A::kWait, 4000},
      {"the sixth: 30 s", E::kRoundOver, {true, true, true, false, 6}, A::kWait, 30000},
      {"the fiftieth: still 30 s, no budget ends it", E::kRoundOver, {true, true, true, false, 50}, A::kWait, 30000},
      {"a round over while offline: the longest wait",
       E::kRoundOver,
       {true, true, false, false, 2},
       A::kWaitForNetwork,
       30000},
      {"the wait over: the next round", E::kDelayOver, {true, true, true, false, 2}, A::kStartRound, 0},
      {"the wait over while offline: a round all the same",
       E::kDelayOver,
       {true, true, false, false, 2},
       A::kStartRound,
       0},
      {"offline during a round: it stops", E::kOffline, {true, true, false, true, 0}, A::kWaitForNetwork, 30000},
      {"online again during a wait: a round at once", E::kOnline, {true, true, true, false, 4}, A::kStartRound, 0},
      {"online again during a round: it goes on", E::kOnline, {true, true, true, true, 0}, A::kNothing, 0},
      {"the user cancels", E::kUserCancel, {true, true, true, true, 3}, A::kStop, 0},
      {"the setting turned off mid-series: this series goes on",
       E::kRoundOver,
       {false, true, true, false, 1},
       A::kWait,
       1000},
      {"offline while connected: the tunnel's own checks judge",
       E::kOffline,
       {true, false, false, false, 0},
       A::kNothing,
       0},
      {"online while connected", E::kOnline, {true, false, true, false, 0}, A::kNothing, 0},
      {"a late wait after the series ended", E::kDelayOver, {true, false, true, false, 0}, A::kNothing, 0},
      {"cancel with nothing to cancel", E::kUserCancel, {true, false, true, false, 0}, A::kNothing, 0},
  };
  for (const auto& c : cases) {
    ReconnectFacts facts;
    facts.auto_reconnect = c.f.auto_reconnect;
    facts.reconnecting = c.f.reconnecting;
    facts.online = c.f.online;
    facts.round_running = c.f.round_running;
    facts.rounds_over = c.f.rounds_over;
    const ReconnectStep step = NextReconnectStep(c.event, facts);
    EXPECT_EQ(step.action, c.action) << c.what;
    EXPECT_EQ(step.delay_ms, c.delay_ms) << c.what;
  }
}

TEST(ReconnectPolicy, TheWaitsGrowToHalfAMinute) {
  // The index is the number of finished rounds. The wait starts at 1000 and doubles: the fifth
  // gives 16000, and the sixth would give 32000 but is cut to 30000, where it stays.
  const unsigned expected[] = {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ReconnectDelayMs(i), expected[i]) << i;
  // A negative count is treated like zero; used as a shift or an index it would be undefined
  // behaviour.
  EXPECT_EQ(ReconnectDelayMs(-1), 0u);
}

}  // namespace
