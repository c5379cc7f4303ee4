#include "app/connection_policy.h"

FailureStep AfterFailedAttempt(const FailureFacts& f) {
  using Page = ConnectionView::Page;
  if (f.page == Page::kConnected) return FailureStep::kReturnToIdle;
  if (f.page != Page::kConnecting) return FailureStep::kNothing;
  // Without a catalogue there is no next node; the budget ends the series.
  if (!f.catalogue_loaded) return f.budget_spent ? FailureStep::kGiveUp : FailureStep::kNothing;
  if (f.test_all_nodes || !f.budget_spent) return FailureStep::kTryNextNode;
  return FailureStep::kGiveUp;
}
