#pragma once

#include <string>
#include <vector>

namespace sys::routes {

// Every route the client adds carries one of these protocol numbers, so
// that removing its routes never needs a record and never touches others'.
inline constexpr int kIpv6BlockProtocol = 92;  // IPv6 kept off the open link
inline constexpr int kDropBlockProtocol = 93;  // traffic blocked after a drop

// One host's current path, pinned while a block holds.
struct Path {
  std::string host;
  std::string via;  // empty: on the link of |dev|
  std::string dev;
};

// The routes that refuse IPv6 beyond the local link (::/1, 8000::/1): the
// local link's own routes are more specific and stay.
std::vector<std::string> Ipv6BlockCommands();
// The routes that refuse everything but |pinned| (each kept on the path it
// has now) and the local network. The blackholes carry a high metric, so a
// tunnel's own routes for the same halves win over them once it is up.
std::vector<std::string> DropBlockCommands(const std::vector<Path>& pinned);
// Reads "ip -o route get" answers, one per host, in |hosts| order; hosts
// without a usable path (local, unreachable, refused) are left out.
std::vector<Path> ParseRouteGet(const std::vector<std::string>& hosts, const std::string& output);

// Runs "ip" with |commands| as its batch; false when any failed.
bool Apply(const std::vector<std::string>& commands);
// The current paths of |hosts| (IP literals).
std::vector<Path> CurrentPaths(const std::vector<std::string>& hosts);
// Removes every route of |protocol|, in both families and all tables.
void RemoveAll(int protocol);
// What the system shows of the routes of |protocol|.
std::string Show(int protocol);

}  // namespace sys::routes
