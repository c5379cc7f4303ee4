/*
 * Finds the machine's default route by parsing the kernel's two route listings as text. Each
 * family's parser appends its usable default routes to one candidate list; the selection then
 * drops loopback and devices that are down, and compares metric first, family second. OpenLinkFrom
 * works purely on its arguments, while CurrentOpenLink feeds it the real listings and the set of
 * adapters that are up.
 */
#include "platform/sys/open_link.h"

#include <arpa/inet.h>
#include <net/route.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <vector>

#include "platform/sys/net_adapters.h"
#include "util/text.h"

namespace sys {

namespace {

constexpr char kRoute4[] = "/proc/net/route";
constexpr char kRoute6[] = "/proc/net/ipv6_route";

struct Candidate {
  std::string device, gateway;
  unsigned long metric = 0;
  int family_rank = 0;  // IPv4 before IPv6 at the same metric
};

bool Hex(const std::string& text, unsigned long* value) {
  // Sixteen digits are what a 64-bit unsigned long holds, so a longer field is refused instead of
  // being clamped by strtoul.
  if (text.empty() || text.size() > 16) return false;
  char* end = nullptr;
  *value = std::strtoul(text.c_str(), &end, 16);
  return *end == '\0';
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// "Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT",
// addresses in host byte order as hex.
void Ipv4Defaults(const std::string& text, std::vector<Candidate>* out) {
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    const auto w = Words(line);
    unsigned long destination = 0, gateway = 0, flags = 0, metric = 0, mask = 0;
    if (w.size() < 8 || !Hex(w[1], &destination) || !Hex(w[2], &gateway) || !Hex(w[3], &flags) || !Hex(w[7], &mask)) {
      continue;
    }
    char* end = nullptr;
    // The metric is decimal in this listing but hex in the IPv6 one: "100" means 100 here and 256
    // there.
    metric = std::strtoul(w[6].c_str(), &end, 10);
    if (*end != '\0' || destination != 0 || mask != 0 || !(flags & RTF_UP) || (flags & RTF_REJECT)) continue;
    char text_gateway[INET_ADDRSTRLEN] = "";
    // The listing prints the network-order bytes as a native integer, so storing the number back
    // restores them without a swap: on a little-endian machine 0101A8C0 is 192.168.1.1.
    const in_addr address{static_cast<in_addr_t>(gateway)};
    if (gateway != 0) inet_ntop(AF_INET, &address, text_gateway, sizeof text_gateway);
    out->push_back({w[0], text_gateway, metric, 0});
  }
}

// "dest prefix source prefix next-hop metric refcnt use flags device", the
// addresses as 32 hex digits.
void Ipv6Defaults(const std::string& text, std::vector<Candidate>* out) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto w = Words(line);
    unsigned long prefix = 0, metric = 0, flags = 0;
    if (w.size() < 10 || w[0].size() != 32 || w[4].size() != 32 || !Hex(w[1], &prefix) || !Hex(w[5], &metric) ||
        !Hex(w[8], &flags)) {
      continue;
    }
    if (w[0] != std::string(32, '0') || prefix != 0 || !(flags & RTF_UP) || (flags & RTF_REJECT)) continue;
    std::string gateway;
    if (w[4] != std::string(32, '0')) {
      in6_addr address{};
      bool hex = true;
      // Here the digits stand in network byte order already, so each pair becomes one byte from
      // left to right.
      for (int i = 0; i < 16 && hex; ++i) {
        unsigned long byte = 0;
        hex = Hex(w[4].substr(static_cast<size_t>(2 * i), 2), &byte);
        address.s6_addr[i] = static_cast<uint8_t>(byte);
      }
      if (!hex) continue;
      char text_gateway[INET6_ADDRSTRLEN] = "";
      inet_ntop(AF_INET6, &address, text_gateway, sizeof text_gateway);
      gateway = text_gateway;
    }
    out->push_back({w[9], gateway, metric, 1});
  }
}

}  // namespace

OpenLink OpenLinkFrom(const std::string& route4, const std::string& route6,
                      const std::function<bool(const std::string& device)>& device_up) {
  std::vector<Candidate> candidates;
  Ipv4Defaults(route4, &candidates);
  Ipv6Defaults(route6, &candidates);
  const Candidate* best = nullptr;
  for (const auto& c : candidates) {
    if (c.device == "lo" || !device_up(c.device)) continue;
    // Both comparisons are strict, so the first one listed wins a full tie. With IPv6 at 100, IPv4
    // at 100 and IPv4 at 600, the IPv4 route at 100 is taken.
    if (!best || c.metric < best->metric || (c.metric == best->metric && c.family_rank < best->family_rank)) {
      best = &c;
    }
  }
  if (!best) return {};
  return {true, best->device, best->gateway};
}

OpenLink CurrentOpenLink() {
  std::vector<NetAdapter> adapters;
  ListNetAdapters(&adapters);
  std::set<std::string> up;
  for (const auto& a : adapters) {
    if (AdapterUp(a)) up.insert(a.name);
  }
  return OpenLinkFrom(util::ReadFileText(kRoute4), util::ReadFileText(kRoute6),
                      [&up](const std::string& device) { return up.count(device) > 0; });
}

}  // namespace sys
