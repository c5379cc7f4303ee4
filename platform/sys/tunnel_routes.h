#pragma once

#include <string>
#include <vector>

// What a VPN server may not route into its tunnel: the VPN server itself (the
// tunnel would carry its own packets) and the local network (its hosts would
// be reached through the server instead of directly). The engine adds what
// the server pushes; whatever of it does either is taken away again.
namespace sys::tunnel_routes {

// One IPv4 route of the main table as "ip -o -4 route show" prints it.
struct Route {
  std::string prefix;  // "10.8.0.0/24", "default", "192.0.2.7"
  std::string dev;
  bool link_scope = false;  // the link's own network ("scope link")
};
std::vector<Route> ParseRoutes(const std::string& output);

// The prefixes of the routes through |device| that lie within the local
// network (a link-scope route of another device, not the loopback) or
// would carry one of |hosts| (IPv4 literals: no route of another device is
// as specific for it): the ones to take away. The tunnel's own link network
// is not among them.
std::vector<std::string> Offending(const std::vector<Route>& routes, const std::string& device,
                                   const std::vector<std::string>& hosts);

// Reads the main table and takes away what Offending names; how many.
int RemoveOffending(const std::string& device, const std::vector<std::string>& hosts);

}  // namespace sys::tunnel_routes
