#include "app/connection_policy.h"

#include <algorithm>
#include <cmath>

#include "ov/common/vpn_manager.h"

FailureStep AfterFailedAttempt(const FailureFacts& f) {
  using Page = ConnectionView::Page;
  if (f.page == Page::kConnected) return FailureStep::kReturnToIdle;
  if (f.page != Page::kConnecting && f.page != Page::kReconnecting) return FailureStep::kNothing;
  // No node of any location can help while another user's tunnel is up.
  if (f.machine_taken) return FailureStep::kMachineTaken;
  if (f.page == Page::kReconnecting) {
    return f.catalogue_loaded && !f.budget_spent ? FailureStep::kTryNextNode : FailureStep::kRoundOver;
  }
  // Without a catalogue there is no next node; the budget ends the series.
  if (!f.catalogue_loaded) return f.budget_spent ? FailureStep::kGiveUp : FailureStep::kNothing;
  if (f.test_all_nodes || !f.budget_spent) return FailureStep::kTryNextNode;
  return FailureStep::kGiveUp;
}

int ConnectingProgress(uint64_t elapsed_ms, unsigned budget_ms) {
  const double t = static_cast<double>(elapsed_ms) / budget_ms;
  const double curve = (std::pow(std::min(t, 1.0) - 1, 3) + 1) * 100;
  return std::min(99, static_cast<int>(curve));
}

NetworkStep NetworkStepFor(int old_state, int new_state, bool dropped) {
  NetworkStep step;
  if (new_state == kVpnConnected) {
    step.apply_tunnel = true;
  } else if (old_state == kVpnConnected || new_state == kVpnConnectFailed) {
    // A failed attempt may have come up half way (an engine that reported
    // its tunnel before it failed). While a drop's protection holds, the
    // tunnel's resolver and IPv6 refusal stay: given back, names would go to
    // the open link's server, often on the local network it lets through.
    step.restore_tunnel = !dropped;
  }
  return step;
}
