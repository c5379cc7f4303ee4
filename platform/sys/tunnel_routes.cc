/*
 * Finds and deletes IPv4 routes of a tunnel device that cover the local network or a server's
 * address. The text printed by the ip tool is parsed into routes, Offending picks prefixes from
 * them without touching the system, and RemoveOffending deletes those one by one. Prefixes are
 * compared as host-order numbers with a bit count, where more bits mean a more specific route.
 */
#include "platform/sys/tunnel_routes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <sstream>

#include "platform/base/logging.h"
#include "platform/sys/process.h"

namespace sys::tunnel_routes {
namespace {

constexpr char kIpProgram[] = "/usr/sbin/ip";
// 0.0.0.0/0, or 0.0.0.0/1 and 128.0.0.0/1 ("redirect-gateway def1").
constexpr int kEverythingBits = 1;

struct Net {
  uint32_t address = 0;  // host order
  int bits = -1;         // -1: not an IPv4 prefix
};

Net ParseNet(const std::string& text) {
  if (text == "default") return {0, 0};
  const size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  Net net;
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return net;
  net.address = ntohl(parsed.s_addr);
  net.bits = 32;
  if (slash != std::string::npos) {
    const std::string bits = text.substr(slash + 1);
    // At most two digits reach stoi, so it can neither throw nor overflow.
    if (bits.empty() || bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos) return {};
    net.bits = std::stoi(bits);
    if (net.bits > 32) return {};
  }
  return net;
}

// Takes 0 to 32 bits. Zero is handled apart because shifting a 32-bit value by 32 is undefined; 24
// gives 0xFFFFFF00.
uint32_t Mask(int bits) { return bits == 0 ? 0 : ~uint32_t{0} << (32 - bits); }

// Whether |inner| lies wholly within |outer|.
bool Within(const Net& inner, const Net& outer) {
  return inner.bits >= outer.bits && (inner.address & Mask(outer.bits)) == (outer.address & Mask(outer.bits));
}

}  // namespace

std::vector<Route> ParseRoutes(const std::string& output) {
  std::vector<Route> routes;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    // Typed routes ("blackhole", "unreachable", ...) lead with their type
    // and go nowhere.
    if (w.empty() || ParseNet(w[0]).bits < 0) continue;
    Route route;
    route.prefix = w[0];
    // Stops one word before the end, since each keyword is read together with the word after it.
    for (size_t i = 1; i + 1 < w.size(); ++i) {
      if (w[i] == "dev") route.dev = w[i + 1];
      if (w[i] == "scope" && w[i + 1] == "link") route.link_scope = true;
    }
    if (!route.dev.empty()) routes.push_back(route);
  }
  return routes;
}

std::vector<std::string> Offending(const std::vector<Route>& routes, const std::string& device,
                                   const std::vector<std::string>& hosts) {
  std::vector<Net> local;
  for (const auto& r : routes) {
    if (r.dev != device && r.dev != "lo" && r.link_scope) local.push_back(ParseNet(r.prefix));
  }
  std::vector<Net> servers;
  for (const auto& h : hosts) {
    const Net n = ParseNet(h);
    // Host names and wider prefixes drop out here; only single addresses can be checked.
    if (n.bits == 32) servers.push_back(n);
  }
  // A server's packets take the most specific route: the tunnel's is in the
  // way when no route of another device is more specific.
  std::vector<int> kept_bits;
  for (const auto& s : servers) {
    // Stays -1 when no other device has a route to the server, so whatever tunnel route covers it
    // then counts as in the way.
    int best = -1;
    for (const auto& r : routes) {
      if (r.dev != device && Within(s, ParseNet(r.prefix))) best = std::max(best, ParseNet(r.prefix).bits);
    }
    kept_bits.push_back(best);
  }
  std::vector<std::string> offending;
  for (const auto& r : routes) {
    if (r.dev != device || r.link_scope) continue;
    const Net net = ParseNet(r.prefix);
    bool bad = false;
    for (const auto& l : local) bad = bad || Within(net, l);
    // The default route or its halves send everything through the tunnel;
    // the engine keeps its server's own host route beside them.
    const bool everything = net.bits <= kEverythingBits;
    for (size_t i = 0; i < servers.size() && !everything; ++i) {
      bad = bad || (Within(servers[i], net) && net.bits >= kept_bits[i]);
    }
    if (bad) offending.push_back(r.prefix);
  }
  return offending;
}

int RemoveOffending(const std::string& device, const std::vector<std::string>& hosts) {
  std::string output;
  if (RunProgram({kIpProgram, "-o", "-4", "route", "show", "table", "main"}, std::string(), &output) != 0) return 0;
  int removed = 0;
  for (const auto& prefix : Offending(ParseRoutes(output), device, hosts)) {
    std::string ignored;
    // Naming the device keeps an equal prefix on another device from being deleted. A deletion
    // that fails is neither counted nor logged.
    if (RunProgram({kIpProgram, "-4", "route", "del", prefix, "dev", device, "table", "main"}, std::string(),
                   &ignored) == 0) {
      LOG(WARNING) << "network: the VPN server's route " << prefix << " through " << device
                   << " would take the local network or the server itself into the tunnel; taken away";
      ++removed;
    }
  }
  return removed;
}

}  // namespace sys::tunnel_routes
