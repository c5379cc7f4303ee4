/*
 * Writes a FilterTable as an nft script and as JSON, and reads the JSON back. Addresses, prefixes,
 * device names and endpoints are pasted into nft syntax as they stand, so each is tested first,
 * and one that fails is left out while the rest goes on. Reading JSON applies the same tests. Rule
 * order carries meaning: the first accept or drop that matches ends a packet's way through the
 * chain, so the DNS drops must precede the accepts for the tunnel, the servers and the local
 * networks.
 */
#include "platform/sys/packet_filter_rules.h"

#include <net/if.h>

#include <algorithm>
#include <sstream>

#include "platform/sys/address.h"

namespace sys {
namespace {

constexpr char kDnsPorts[] = "{ 53, 853 }";
// Only what a local network needs before any tunnel exists: an address by
// DHCP, IPv6 neighbours and routers.
constexpr char kOutboundNeighbours[] = "icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert }";
constexpr char kInboundNeighbours[] =
    "icmpv6 type { nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect }";

bool IsIpv6(const std::string& address) { return address.find(':') != std::string::npos; }

// ESP has no ports, so its endpoint must carry port 0, while UDP and TCP need a real one.
// Comparing the protocol with the known words also keeps other text out of the script, where it is
// written verbatim.
bool IsValid(const VpnEndpoint& e) {
  if (!IsAddressLiteral(e.address)) return false;
  if (e.protocol == VpnEndpoint::kEsp) return e.port == 0;
  return (e.protocol == VpnEndpoint::kUdp || e.protocol == VpnEndpoint::kTcp) && e.port != 0;
}

// "{ a, b }" of the items of one family, empty when there are none.
std::string SetOf(const std::vector<std::string>& items, bool ipv6, bool (*valid)(const std::string&)) {
  std::string set;
  for (const auto& item : items) {
    if (!valid(item) || IsIpv6(item) != ipv6) continue;
    set += (set.empty() ? "{ " : ", ") + item;
  }
  return set.empty() ? set : set + " }";
}

std::string Family(bool ipv6) { return ipv6 ? "ip6" : "ip"; }

// The local networks, by their destination or source (|which|).
void LanRule(const FilterTable& t, const char* which, std::ostringstream& out) {
  for (bool ipv6 : {false, true}) {
    const std::string lan = SetOf(t.lan, ipv6, IsPrefix);
    if (!lan.empty()) out << "    " << Family(ipv6) << " " << which << " " << lan << " accept\n";
  }
}

void DnsRules(const FilterTable& t, std::ostringstream& out) {
  const std::string dns = "meta l4proto { tcp, udp } th dport " + std::string(kDnsPorts);
  if (!t.dns_servers.empty()) {
    for (bool ipv6 : {false, true}) {
      const std::string servers = SetOf(t.dns_servers, ipv6, IsAddressLiteral);
      out << "    meta nfproto " << (ipv6 ? "ipv6" : "ipv4") << " " << dns;
      if (!servers.empty()) out << " " << Family(ipv6) << " daddr != " << servers;
      out << " drop\n";
    }
    return;
  }
  // No servers of its own: names go nowhere but into the tunnel.
  std::string outside_tunnel;
  // Each condition narrows the drop, so with both present a query is dropped only if it leaves by
  // neither tunnel. With neither present the rule has no exception and drops all DNS that reaches
  // it.
  if (IsDeviceName(t.tunnel_device)) outside_tunnel += " oifname != \"" + t.tunnel_device + "\"";
  if (t.ipsec_tunnel) outside_tunnel += " rt ipsec missing";
  out << "    " << dns << outside_tunnel << " drop\n";
}

void OutputChain(const FilterTable& t, std::ostringstream& out) {
  out << "  chain output {\n    type filter hook output priority filter; policy drop;\n";
  // Settles IPv4 at once, so the drop policy and the rules below bear on IPv6 alone. Without it
  // this scope would cut off IPv4 as well.
  if (t.scope == FilterTable::Scope::kIpv6) out << "    meta nfproto ipv4 accept\n";
  out << "    oif \"lo\" accept\n";
  if (t.scope == FilterTable::Scope::kAll) DnsRules(t, out);
  if (IsDeviceName(t.tunnel_device)) out << "    oifname \"" << t.tunnel_device << "\" accept\n";
  if (t.ipsec_tunnel) out << "    rt ipsec exists accept\n";
  for (const auto& e : t.servers) {
    // One malformed rule would make nft refuse the whole transaction, so a bad endpoint costs only
    // its own line.
    if (!IsValid(e)) continue;
    out << "    " << Family(IsIpv6(e.address)) << " daddr " << e.address;
    if (e.protocol == VpnEndpoint::kEsp) {
      out << " meta l4proto esp accept\n";
    } else {
      out << " " << e.protocol << " dport " << e.port << " accept\n";
    }
  }
  out << "    udp sport 68 udp dport 67 accept\n"
      << "    ip6 saddr fe80::/10 udp sport 546 udp dport 547 accept\n"
      << "    " << kOutboundNeighbours << " accept\n";
  // Coming after the DNS rules, this does not reopen DNS to a router on the local network when
  // those rules have dropped it.
  LanRule(t, "daddr", out);
  out << "  }\n";
}

void InputChain(const FilterTable& t, std::ostringstream& out) {
  // Replies to what the output chain let out are admitted by their connection state, which is why
  // no rule in this chain names the VPN servers.
  out << "  chain input {\n    type filter hook input priority filter; policy drop;\n"
      << "    iif \"lo\" accept\n"
      << "    ct state established,related accept\n";
  if (IsDeviceName(t.tunnel_device)) out << "    iifname \"" << t.tunnel_device << "\" accept\n";
  if (t.ipsec_tunnel) out << "    meta ipsec exists accept\n";
  out << "    udp sport 67 udp dport 68 accept\n"
      << "    udp sport 547 udp dport 546 accept\n"
      << "    " << kInboundNeighbours << " accept\n";
  LanRule(t, "saddr", out);
  out << "  }\n";
}

Json::Value StringList(const std::vector<std::string>& items) {
  Json::Value list(Json::arrayValue);
  for (const auto& item : items) list.append(item);
  return list;
}

std::vector<std::string> StringsOf(const Json::Value& list, bool (*valid)(const std::string&)) {
  std::vector<std::string> items;
  // A missing member reads as null, not as an array, and so gives an empty list.
  if (!list.isArray()) return items;
  for (const auto& item : list) {
    if (item.isString() && valid(item.asString())) items.push_back(item.asString());
  }
  return items;
}

}  // namespace

bool IsPrefix(const std::string& text) {
  const size_t slash = text.find('/');
  // The slash and at most three digits make four characters, as in "/128". The bound keeps
  // std::stoi within range, and refusing an empty length keeps it from throwing.
  if (slash == std::string::npos || slash + 1 >= text.size() || text.size() - slash > 4) return false;
  const std::string address = text.substr(0, slash);
  const std::string length = text.substr(slash + 1);
  if (!IsAddressLiteral(address) || length.find_first_not_of("0123456789") != std::string::npos) return false;
  return std::stoi(length) <= (IsIpv6(address) ? 128 : 32);
}

bool IsDeviceName(const std::string& text) {
  // IFNAMSIZ counts the terminating null, so 15 characters is the longest name. The allowed
  // characters exclude quotes and blanks, since the name is written between quotes in the script.
  return !text.empty() && text.size() < IFNAMSIZ && text != "." && text != ".." &&
         text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.-") ==
             std::string::npos;
}

std::string FilterScript(const FilterTable& table) {
  std::ostringstream out;
  // Made first so that the delete never fails: the whole is one
  // transaction, so no moment passes without the table.
  out << "table " << kFilterTable << " {}\n"
      << "delete table " << kFilterTable << "\n"
      << "table " << kFilterTable << " {\n";
  OutputChain(table, out);
  // The IPv6 scope gets no input chain, so incoming traffic is not filtered by it.
  if (table.scope == FilterTable::Scope::kAll) InputChain(table, out);
  out << "}\n";
  return out.str();
}

std::string RemoveFilterScript() {
  // Declaring the table first lets the delete succeed when none exists, so removal can be
  // repeated.
  return "table " + std::string(kFilterTable) + " {}\ndelete table " + kFilterTable + "\n";
}

std::string EndpointWord(const VpnEndpoint& endpoint) {
  return endpoint.protocol + "/" + std::to_string(endpoint.port) + "/" + endpoint.address;
}

std::optional<VpnEndpoint> EndpointFromWord(const std::string& word) {
  const size_t first = word.find('/');
  // A missing first slash carries npos over, so the one test below covers both separators.
  const size_t second = first == std::string::npos ? first : word.find('/', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::string port = word.substr(first + 1, second - first - 1);
  // Five digits at most keep std::stoul from overflowing; the range test then refuses values such
  // as 70000, which the cast to 16 bits would turn into 4464.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > UINT16_MAX) {
    return std::nullopt;
  }
  VpnEndpoint e{word.substr(second + 1), word.substr(0, first), static_cast<uint16_t>(std::stoul(port))};
  // Also catches a surplus slash: everything after the second one is taken as the address, and
  // "x/y" is no address literal.
  if (!IsValid(e)) return std::nullopt;
  return e;
}

Json::Value ToJson(const FilterTable& table) {
  Json::Value value;
  value["scope"] = table.scope == FilterTable::Scope::kIpv6 ? "ipv6" : "all";
  Json::Value servers(Json::arrayValue);
  for (const auto& e : table.servers) servers.append(EndpointWord(e));
  value["servers"] = servers;
  value["tunnel_device"] = table.tunnel_device;
  value["ipsec_tunnel"] = table.ipsec_tunnel;
  value["dns_servers"] = StringList(table.dns_servers);
  value["lan"] = StringList(table.lan);
  return value;
}

FilterTable FilterTableFromJson(const Json::Value& value) {
  FilterTable table;
  if (!value.isObject()) return table;
  // Any value but "ipv6", a missing one included, is read as the wider scope, which filters both
  // families.
  table.scope = value["scope"] == "ipv6" ? FilterTable::Scope::kIpv6 : FilterTable::Scope::kAll;
  for (const auto& word :
       StringsOf(value["servers"], [](const std::string& w) { return EndpointFromWord(w).has_value(); })) {
    // The filter above has already parsed this word with success, so the optional holds a value.
    table.servers.push_back(*EndpointFromWord(word));
  }
  if (value["tunnel_device"].isString() && IsDeviceName(value["tunnel_device"].asString())) {
    table.tunnel_device = value["tunnel_device"].asString();
  }
  table.ipsec_tunnel = value["ipsec_tunnel"].isBool() && value["ipsec_tunnel"].asBool();
  table.dns_servers = StringsOf(value["dns_servers"], IsAddressLiteral);
  table.lan = StringsOf(value["lan"], IsPrefix);
  return table;
}

}  // namespace sys
