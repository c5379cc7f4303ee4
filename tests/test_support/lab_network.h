#pragma once

#include <string>

namespace testing_support {

// The e2e lab's name service and reachability, as the client's namespace
// sees them (the lab's open link: lab_e2e).
inline constexpr char kOpenLinkResolver[] = "nameserver 10.77.5.2\n";
inline constexpr char kProbeName[] = "probe.corvex.test";
inline constexpr char kOutside[] = "10.200.0.1";    // beyond the open link's gateway
inline constexpr char kOutside6[] = "fd00:200::1";  // likewise, over IPv6
inline constexpr char kOpenLink[] = "cvx-n5";
inline constexpr char kLocalHost[] = "10.77.5.2";  // a host of the open link's local network

std::string ResolverFile();
// The address |kProbeName| resolves to now (each lab name server answers
// 10.66.0.N), empty when it does not resolve.
std::string ResolveProbe();
// How many queries for |kProbeName| node |n|'s name server has seen.
int ProbeQueries(int n);
// One ping (IPv4 or IPv6 by the address) within a second.
bool Reachable(const std::string& address);
// The same from a socket bound to |device| (as "ping -I" does), around
// the routes.
bool ReachableBoundTo(const std::string& device, const std::string& address);
// Whether a UDP datagram, or a TCP connection (answered, even refused),
// to |address| gets out within a second, from a socket bound to |device|
// when one is named. A packet filter's drop on the way out is an error to
// the sender, or no answer.
bool GetsOut(const std::string& address, int port, bool tcp, const std::string& device = std::string());
// What of the client's network changes is left: its packet filter table,
// its record; empty when nothing is.
std::string NetworkLeftovers();

}  // namespace testing_support
