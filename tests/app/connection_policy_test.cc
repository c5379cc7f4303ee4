#include "app/connection_policy.h"

#include <gtest/gtest.h>

namespace {

using Page = ConnectionView::Page;

TEST(ConnectionPolicy, AfterAFailedAttempt) {
  struct Case {
    const char* what;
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
  };
  for (const auto& c : cases) EXPECT_EQ(AfterFailedAttempt(c.facts), c.step) << c.what;
}

TEST(ConnectionPolicy, ProgressRisesFastThenSlowsAndStopsShortOfTheEnd) {
  constexpr unsigned kBudget = 90000;
  EXPECT_EQ(ConnectingProgress(0, kBudget), 0);
  int last = 0;
  for (uint64_t t = 5000; t <= 2 * kBudget; t += 5000) {
    const int p = ConnectingProgress(t, kBudget);
    EXPECT_GE(p, last) << t;
    EXPECT_LE(p, 99) << t;
    last = p;
  }
  EXPECT_GE(ConnectingProgress(kBudget / 3, kBudget), 70);  // two thirds of the way after a third of the time
  EXPECT_EQ(ConnectingProgress(kBudget, kBudget), 99);
}

}  // namespace
