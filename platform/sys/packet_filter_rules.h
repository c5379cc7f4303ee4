#pragma once

#include <json/json.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sys {

// The client's own packet-filter table: one nftables table that is always
// replaced whole, never anything else on the system. A drop in any other
// table still drops: an accept here only ends this table's own chain.
inline constexpr char kFilterTable[] = "inet corvexvpn";

// One way an engine reaches its VPN server.
struct VpnEndpoint {
  std::string address;   // an address literal
  std::string protocol;  // kUdp, kTcp or kEsp
  uint16_t port = 0;     // none for ESP
  static constexpr char kUdp[] = "udp";
  static constexpr char kTcp[] = "tcp";
  static constexpr char kEsp[] = "esp";
  bool operator==(const VpnEndpoint&) const = default;
};

// What the table lets through; everything else is dropped.
struct FilterTable {
  enum class Scope {
    kAll,   // IPv4 and IPv6: nothing leaves outside the tunnel
    kIpv6,  // IPv6 only: a tunnel without IPv6 keeps it off the open link
  };
  Scope scope = Scope::kAll;
  std::vector<VpnEndpoint> servers;
  std::string tunnel_device;  // its traffic is the tunnel's
  bool ipsec_tunnel = false;  // traffic IPsec transforms is the tunnel's
  // DNS (53 and 853) only to these, else only into the tunnel, else
  // nowhere (loopback's stays): no name goes to the open link's server.
  std::vector<std::string> dns_servers;
  std::vector<std::string> lan;  // prefixes of the open links ("192.168.1.0/24")
  bool operator==(const FilterTable&) const = default;
};

// The one transaction that puts |table| in place of whatever table of ours
// is there. Parts that are not what they claim (a name that is no address,
// a device name with quotes) are left out, so nothing read from outside can
// change what a rule does.
std::string FilterScript(const FilterTable& table);
// The one transaction that takes our table away (nothing when it is gone).
std::string RemoveFilterScript();

// The record's and the helper's form, and back; read back, whatever is not
// a valid part is left out.
Json::Value ToJson(const FilterTable& table);
FilterTable FilterTableFromJson(const Json::Value& value);
// One endpoint as one word, "udp/1194/203.0.113.7" (ESP's port is 0), and
// back: nothing for a word that is not a valid endpoint.
std::string EndpointWord(const VpnEndpoint& endpoint);
std::optional<VpnEndpoint> EndpointFromWord(const std::string& word);

// "ADDRESS/LENGTH" with a length the family allows.
bool IsPrefix(const std::string& text);
// A network device's name as the kernel allows it.
bool IsDeviceName(const std::string& text);

}  // namespace sys
