#pragma once

// What the connection controller does about a connection that was up and
// went down without the user asking: plain policy, apart from the engines,
// the network watch and the views.
//
// A loss starts a series of rounds; a round is the fail-over over the
// location's nodes within the connecting budget. A round that ends without
// a connection is followed, after a growing wait, by the next one, until a
// connection is up or the user cancels. While the machine has no usable
// default route the series waits for the network, trying only at the
// longest wait (a machine may reach its server by a route of its own).
enum class ReconnectEvent {
  kTunnelLost,  // an engine-reported loss of a connection that was up
  kRoundOver,   // every node of the round failed, or its budget ran out
  kDelayOver,   // the wait after a round ended
  kOffline,     // the machine lost its last usable default route
  kOnline,      // a usable default route is back (or the machine woke up)
  kUserCancel,  // Cancel or Disconnect while reconnecting
};

struct ReconnectFacts {
  bool auto_reconnect = true;  // the user's setting
  bool reconnecting = false;   // a series is on
  bool online = true;          // a usable default route exists
  bool round_running = false;  // an attempt of the series is on its way
  int rounds_over = 0;         // rounds of this series that ended without a connection
};

enum class ReconnectAction {
  kNothing,
  kFailureNotice,   // the setting is off: the loss is said, then idle
  kStartRound,      // the first node of the location, at once
  kWait,            // the next round after |delay_ms|
  kWaitForNetwork,  // no round until the network is back or |delay_ms| passed (a running one stops)
  kStop,            // the series ends: idle, everything given back
};

struct ReconnectStep {
  ReconnectAction action = ReconnectAction::kNothing;
  unsigned delay_ms = 0;
};

ReconnectStep NextReconnectStep(ReconnectEvent event, const ReconnectFacts& facts);

// The wait before the next round after |rounds_over| rounds failed: none
// before the first, then 1, 2, 4, 8, 16 and 30 seconds, 30 from then on.
unsigned ReconnectDelayMs(int rounds_over);
