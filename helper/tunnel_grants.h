#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "helper/helper_protocol.h"

// What the helper grants a caller, decided from what it runs and has seen
// (never from the caller's word). The machine has one routing table and one
// resolver, so it carries one user's tunnel at a time.
namespace helper {

// One tunnel the helper runs, as the grants see it.
struct TunnelSeen {
  uid_t owner = 0;
  bool owner_connected = false;  // its client's connection is open (not in its grace period)
};

enum class NewTunnel {
  kStart,
  kStartAfterLeftovers,  // the caller's own tunnels whose client is gone end first
  kRefuseOtherUser,
  kRefuseOwnActive,
};

// Whether |caller| may start a tunnel (OpenVPN or IKEv2) now.
NewTunnel DecideNewTunnel(uid_t caller, const std::vector<TunnelSeen>& tunnels);
// The refusal's words, or nothing for a start.
std::optional<std::string> Refusal(NewTunnel decision);

}  // namespace helper
