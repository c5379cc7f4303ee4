/*
 * Decides from the list of running tunnels whether a caller may start another, and turns that
 * decision into a refusal text or nothing.
 */
#include "helper/tunnel_grants.h"

namespace helper {

NewTunnel DecideNewTunnel(uid_t caller, const std::vector<TunnelSeen>& tunnels) {
  bool leftovers = false;
  for (const auto& t : tunnels) {
    // Another user's tunnel refuses the start even when its client is gone; kStart needs an empty
    // list.
    if (t.owner != caller) return NewTunnel::kRefuseOtherUser;
    if (t.owner_connected) return NewTunnel::kRefuseOwnActive;
    leftovers = true;
  }
  return leftovers ? NewTunnel::kStartAfterLeftovers : NewTunnel::kStart;
}

std::optional<std::string> Refusal(NewTunnel decision) {
  switch (decision) {
    case NewTunnel::kRefuseOtherUser:
      return std::string(kOtherUsersTunnel);
    case NewTunnel::kRefuseOwnActive:
      return std::string(kOwnTunnelActive);
    case NewTunnel::kStart:
    case NewTunnel::kStartAfterLeftovers:
      break;
  }
  return std::nullopt;
}

}  // namespace helper
