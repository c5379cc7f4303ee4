#pragma once

#include <string>

namespace sys {

// Sends one DNS query (the root's name servers) to |address| port 53 and
// waits for nothing: whether the tunnel it is routed through carries an
// answer back shows in that tunnel's byte counts. False when it could not
// be sent (not an address literal, no route).
bool SendTunnelProbe(const std::string& address);

}  // namespace sys
