/*
 * Turns one line of the OpenVPN management conversation into a list of things to do, without
 * touching a socket or a window itself. OnManagementLine picks a handler by the notice's prefix;
 * the handlers update the caller's ManagementState and fill a fresh ManagementActions that the
 * caller carries out. The state must be kept between lines, because an up report spans many of
 * them and a repeated state is recognised by the last index. TunnelProbeAddress reads the
 * addresses such a report left behind, so it is of use once tunnel_up has been raised.
 */
#include "ov/openvpn/management_line.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "util/text.h"

namespace ov {
namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

int IndexOf(const std::string& name) {
  static const struct {
    const char* name;
    int index;
  } kStates[] = {{"CONNECTING", kMgmtConnecting},
                 {"RESOLVE", kMgmtResolve},
                 {"TCP_CONNECT", kMgmtTcpConnect},
                 {"WAIT", kMgmtWait},
                 {"AUTH", kMgmtAuth},
                 {"GET_CONFIG", kMgmtGetConfig},
                 {"ASSIGN_IP", kMgmtAssignIp},
                 {"ADD_ROUTES", kMgmtAddRoutes},
                 {"CONNECTED", kMgmtConnected},
                 {"RECONNECTING", kMgmtReconnecting},
                 {"EXITING", kMgmtExiting}};
  for (const auto& s : kStates) {
    if (name == s.name) return s.index;
  }
  return -1;
}

// Splits the whole line at commas, so field 0 still holds the prefix and the state name is field
// 1. In ">STATE:1700000000,CONNECTED,SUCCESS,..." field 2 is the detail and field 3 the tunnel's
// address.
void StateNotice(const std::string& line, ManagementState* state, ManagementActions* a) {
  a->logs.push_back("OvManage:" + line);
  const std::vector<std::string> f = util::SplitText(line, ',');
  if (f.size() < 2) {
    a->logs.push_back("Unrecognized OpenVPN state:" + line);
    return;
  }
  // A field that is absent or empty leaves the value of an earlier notice in place.
  auto store = [&](size_t i, std::string* out) {
    if (f.size() > i && !f[i].empty()) *out = f[i];
  };
  store(3, &state->tunnel_ip);
  store(4, &state->remote);
  store(6, &state->local);
  store(8, &state->ipv6);
  const int index = IndexOf(f[1]);
  if (index == kMgmtConnected) {
    // Only the change into CONNECTED raises the action: indexes 9, 10, 10 raise it once, and 11,
    // 10 after that raise it again.
    if (state->index != kMgmtConnected) {
      a->connected = true;
      a->commands.push_back({"bytecount 1", 0});
    }
    state->index = kMgmtConnected;
  } else if (index == kMgmtExiting) {
    if (f.size() > 2 && f[2] == "tls-error") a->logs.push_back("tls-error ");
    if (state->index != kMgmtExiting) {
      a->exiting = true;
      state->index = kMgmtExiting;
    }
  } else if (index > 0) {
    state->index = index;
  } else {
    a->logs.push_back("Unrecognized OpenVPN state:" + line);
  }
  a->logs.push_back("OvManage: openVpn_state=" + std::to_string(state->index));
}

// A decimal number that fits in 64 bits, else nothing.
std::optional<int64_t> Decimal(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtoll reports overflow through errno and never clears it, so an old error would spoil a good
  // number. A carriage return may follow the digits: "42\r" gives 42, "42x" nothing.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || (*end != '\0' && *end != '\r')) return std::nullopt;
  return v;
}

// One variable of the engine's environment as its tunnel comes up: only the
// resolver settings are read (and nothing of it is logged: the environment
// is the server's to fill).
void UpEnvironment(const std::string& variable, ManagementState* state) {
  const size_t eq = variable.find('=');
  if (eq == std::string::npos) return;
  const std::string name = variable.substr(0, eq);
  const std::string value = variable.substr(eq + 1);
  // Keeps the order in which the entries came and drops repeats.
  auto add = [](std::vector<std::string>* list, const std::string& item) {
    if (std::find(list->begin(), list->end(), item) == list->end()) list->push_back(item);
  };
  if (StartsWith(name, "foreign_option_")) {
    // "dhcp-option DNS 10.8.0.1", "dhcp-option DOMAIN example.org"
    const std::vector<std::string> words = util::SplitText(value, ' ');
    if (words.size() != 3 || words[0] != "dhcp-option") return;
    if (words[1] == "DNS" || words[1] == "DNS6") add(&state->network.dns.servers, words[2]);
    if (words[1] == "DOMAIN" || words[1] == "DOMAIN-SEARCH") add(&state->network.dns.domains, words[2]);
  } else if (StartsWith(name, "dns_server_") && name.find("_address_") != std::string::npos) {
    add(&state->network.dns.servers, value);  // 2.6's "dns server N address A"
  } else if (StartsWith(name, "dns_search_domain_")) {
    add(&state->network.dns.domains, value);
  } else if (name == "route_vpn_gateway") {
    state->up_gateway = value;  // checked where it is used, like the three below
  } else if (name == "ifconfig_remote") {
    state->up_remote = value;
  } else if (name == "ifconfig_local") {
    state->up_local = value;
  } else if (name == "ifconfig_netmask") {
    state->up_netmask = value;
  } else if (name == "ifconfig_ipv6_local" && !value.empty()) {
    state->network.carries_ipv6 = true;
  }
}

void UpDownNotice(const std::string& line, ManagementState* state, ManagementActions* a) {
  std::string body = line.substr(std::strlen(">UPDOWN:"));
  if (!body.empty() && body.back() == '\r') body.pop_back();  // the engine ends its lines with CR LF
  if (body == "UP") {
    // A new report starts from nothing, so a restarted tunnel cannot inherit the name servers or
    // addresses of the previous one.
    state->network = sys::TunnelNetwork();
    state->up_gateway.clear();
    state->up_remote.clear();
    state->up_local.clear();
    state->up_netmask.clear();
    state->reading_up_env = true;
  } else if (body == "DOWN") {
    // The variables that follow a DOWN are skipped, and their end raises no tunnel_up.
    state->reading_up_env = false;
  } else if (body == "ENV,END") {
    // This line also has the ENV prefix, so it must be matched before the variables are. The
    // pushed lists are checked here, once they are complete.
    if (state->reading_up_env) {
      state->network.dns = sys::CheckedDns(state->network.dns);
      a->tunnel_up = true;
      a->logs.push_back("OvManage: the tunnel is up with " + std::to_string(state->network.dns.servers.size()) +
                        " name server(s) pushed");
    }
    state->reading_up_env = false;
  } else if (StartsWith(body, "ENV,") && state->reading_up_env) {
    UpEnvironment(body.substr(4), state);
  }
}

}  // namespace

namespace {

// The address in host byte order. inet_pton wants all four decimal parts, so an empty string or a
// host name gives nothing.
std::optional<uint32_t> Ipv4(const std::string& text) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
  return ntohl(address.s_addr);
}

}  // namespace

std::string TunnelProbeAddress(const ManagementState& state) {
  const auto local = Ipv4(state.up_local);
  const auto mask = Ipv4(state.up_netmask);
  // A zero mask would put every address inside the subnet, so it counts as no mask.
  if (local && mask && *mask != 0) {
    const auto inside = [&](const std::string& text) {
      const auto address = Ipv4(text);
      return address && *address != *local && (*address & *mask) == (*local & *mask);
    };
    if (inside(state.up_gateway)) return state.up_gateway;
    for (const auto& server : state.network.dns.servers) {
      if (inside(server)) return server;
    }
    return std::string();
  }
  // Point to point: the far end is the tunnel's other side by definition.
  return Ipv4(state.up_remote) ? state.up_remote : std::string();
}

std::optional<std::string> QuoteManagementValue(const std::string& value) {
  if (value.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  std::string out = "\"";
  for (char c : value) {
    // Without the backslash a quote in the value would end the argument early: a"b\c is sent as
    // "a\"b\\c" with its outer quotes.
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

ManagementActions OnManagementLine(const std::string& line, ManagementState* state, const std::string& user,
                                   const std::string& password) {
  ManagementActions a;
  // Replies to commands, such as those starting with SUCCESS, and empty lines end here with no
  // action.
  if (line.empty() || line[0] != '>') return a;
  if (StartsWith(line, ">STATE:")) {
    StateNotice(line, state, &a);
  } else if (StartsWith(line, ">UPDOWN:")) {
    UpDownNotice(line, state, &a);
  } else if (StartsWith(line, ">HOLD:")) {
    // The wait follows the last colon: ">HOLD:Waiting for hold release:5" gives 5. 3600 is still
    // taken, 3601 becomes 0.
    const std::string last = line.substr(line.rfind(':') + 1);
    auto seconds = Decimal(last);
    // Without a usable number the hold is released at once.
    if (!seconds || *seconds < 0 || *seconds > 3600) {
      a.logs.push_back("OvManage: hold without a wait time: " + line);
      seconds = 0;
    }
    a.hold_seconds = static_cast<int>(*seconds);
  } else if (StartsWith(line, ">FATAL")) {
    a.exiting = true;
    if (line.find("TAP-Windows") != std::string::npos) {
      a.logs.push_back("All TAP-Windows adapters on this system are currently in use");
    }
  } else if (StartsWith(line, ">BYTECOUNT")) {
    // ">BYTECOUNT:1000,2000" gives 1000 in and 2000 out. Both must parse, or the earlier pair
    // stays.
    const std::vector<std::string> parts = util::SplitText(line.substr(line.rfind(':') + 1), ',');
    auto in = Decimal(parts.front());
    auto out = Decimal(parts.back());
    if (in && out) {
      state->bytes_in = *in;
      state->bytes_out = *out;
      a.bytecount = true;
    } else {
      a.logs.push_back("OvManage: unreadable byte count: " + line);
    }
  } else if (StartsWith(line, ">PASSWORD")) {
    // Other password notices, such as a failed verification, lack this text and lead to nothing.
    if (line.find("username/password") != std::string::npos) {
      auto quoted_user = QuoteManagementValue(user);
      auto quoted_password = QuoteManagementValue(password);
      // Both values are quoted before either is queued, so the user name never goes out without
      // its password.
      if (!quoted_user || !quoted_password) {
        a.credentials_refused = true;
        a.logs.push_back("OvManage: the credentials hold a line end and cannot be sent");
      } else {
        a.commands.push_back({"username 'Auth' " + *quoted_user, 0});
        a.commands.push_back({"password 'Auth' " + *quoted_password, kPasswordPauseMs});
        a.logs.push_back("OvManage: has set username/password");
      }
    }
  } else {
    a.logs.push_back("OvManage:" + line);
  }
  return a;
}

}  // namespace ov
