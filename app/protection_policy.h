#pragma once

#include <optional>
#include <string>

// The user's leak protection ("protection" in the settings).
enum class ProtectionMode {
  kOff,
  // While a connection is wanted: connecting, connected, between nodes,
  // reconnecting, and from a loss until the user disconnects.
  kOnDrop,
  // That, and also whenever no connection is wanted (the machine's
  // lockdown, kept by the privileged side across restarts).
  kAlways,
};
std::optional<ProtectionMode> ProtectionModeByName(const std::string& name);
const char* ProtectionModeName(ProtectionMode mode);

// What the controller knows when it decides the packet filter's table.
struct ProtectionFacts {
  ProtectionMode mode = ProtectionMode::kOff;
  bool attempting = false;  // a series of attempts runs (first, fail-over or a reconnect round)
  bool connected = false;
  bool dropped = false;         // a loss the user has not ended yet
  bool tunnel_engine = false;   // the engine makes a tunnel (else it is a proxy)
  bool privileged_side = true;  // this process is root, or a helper answers
};

// What the client's table lets through at that moment, besides the local
// network when allowed.
struct ProtectionStep {
  bool hold = false;             // the client holds a table of its own (else the lockdown, if on)
  bool servers = false;          // the attempt's VPN server endpoints
  bool through_tunnel = false;   // the tunnel that is up (and DNS only into it)
  bool traffic_blocked = false;  // no connection carries the user's traffic: said on the idle page
};
ProtectionStep ProtectionFor(const ProtectionFacts& facts);
