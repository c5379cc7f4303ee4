#pragma once

#include <cstdint>

#include "app/connection_view.h"

// What the connection controller does when an attempt ends without a
// connection (connect failed, or the connecting budget spent): plain policy,
// decided from what the controller knows, apart from the engines and views.
// While a lost connection is brought back, a round that ends goes to the
// reconnect policy (reconnect_policy.h).
enum class FailureStep {
  kNothing,       // not a running series (the user stopped it, or idle)
  kTryNextNode,   // the series goes on with the next node
  kGiveUp,        // the failure notice, then idle
  kReturnToIdle,  // a connection that was up is gone: idle, no notice
  kMachineTaken,  // another user's tunnel holds the machine: its notice, then idle
  kRoundOver,     // reconnecting: this round is over, the next one comes later
};

struct FailureFacts {
  ConnectionView::Page page = ConnectionView::Page::kIdle;
  bool catalogue_loaded = false;  // the catalogue holds servers
  bool budget_spent = false;      // the 90-second budget of the series ran out
  bool test_all_nodes = false;    // node-test mode visits every node regardless
  bool machine_taken = false;     // the helper refused: another user's tunnel is up
};

FailureStep AfterFailedAttempt(const FailureFacts& facts);

// The connecting page's progress (0 to 99 percent) after |elapsed_ms| of a
// |budget_ms| budget: fast at first, slowing towards the end, never 100
// before the connection is up.
int ConnectingProgress(uint64_t elapsed_ms, unsigned budget_ms);

// What the system's network settings need at an engine's change of state:
// the tunnel's resolver and IPv6 settings while it is up; after a loss the
// protection holds (|dropped|), they stay until the user ends it.
struct NetworkStep {
  bool apply_tunnel = false;
  bool restore_tunnel = false;
};
NetworkStep NetworkStepFor(int old_state, int new_state, bool dropped);
