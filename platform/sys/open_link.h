#pragma once

#include <functional>
#include <string>

namespace sys {

// The machine's own way out, as the main routing table has it: the default
// route of the lowest metric through a device that is up.
struct OpenLink {
  bool online = false;
  std::string device;
  std::string gateway;  // empty for a route without one (a point-to-point link)
  bool operator==(const OpenLink& other) const {
    return online == other.online && device == other.device && gateway == other.gateway;
  }
  bool operator!=(const OpenLink& other) const { return !(*this == other); }
};

// From the text of /proc/net/route and /proc/net/ipv6_route (both list the
// main table only) and a test of whether a device is up. IPv4 is preferred
// to IPv6 at the same metric; unreachable and blackhole routes are no way
// out. Lines that do not parse are skipped.
OpenLink OpenLinkFrom(const std::string& route4, const std::string& route6,
                      const std::function<bool(const std::string& device)>& device_up);

// The same, read from the system now.
OpenLink CurrentOpenLink();

}  // namespace sys
