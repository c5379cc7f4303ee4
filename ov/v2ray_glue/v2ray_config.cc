/*
 * Turns a server's plugin descriptor into a complete V2Ray configuration file. A descriptor is
 * percent-decoded and split by regular expressions, and ApplyDescriptor copies the result into the
 * process-wide settings record. WriteV2rayConfig builds its JSON from that record, so the server
 * values and credentials must be in place before it is called.
 */
#include "ov/v2ray_glue/v2ray_config.h"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "ov/util/logmanager.h"
#include "platform/sys/run_dir.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For example, "a%3Bb+c" becomes "a;b c". The bound i + 2 < size keeps both digits inside the
// text, so a final "%4" is copied as it stands.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Searches anywhere in the text, not only at its start, and takes the first match. No match gives
// an empty string, as does a group that took no part in it.
std::string Group(const std::string& text, const std::regex& pattern, int group = 1) {
  std::smatch m;
  return std::regex_search(text, m, pattern) ? m[group].str() : std::string();
}

constexpr size_t kMaxDescriptorLength = 1024;

}  // namespace

PluginDescriptor ParsePluginDescriptor(const std::string& raw) {
  // The class [\w-;] of the descriptor syntax, written [\w;-]: a "-" between
  // \w and ";" reads as a range to the ECMAScript engine here.
  static const std::regex kAddress(R"(ss://([0-9.]+):(\d*)?)");
  // The class contains ";" but not "=", so the match runs up to the next key and then backs off to
  // the last ";". In "plugin=a;b;mode=x;" the value is "a;b".
  static const std::regex kPlugin(R"(plugin=([\w;-]+);(outbound=)?(mode=)?(quicHeader=)?(host=)?)");
  static const std::regex kOutbound(R"(outbound=([\w;-]+)(mode=)?(quicHeader=)?(host=)?(plugin=)?)");
  static const std::regex kQuicHeader(R"(quicHeader=([\w;-]+);(host=)?)");
  // As with plugin, a ";" must follow the value, and several words can be caught at once:
  // "mode=quic;tls;host=h" gives "quic;tls".
  static const std::regex kMode(R"(mode=([\w;-]+);(quicHeader=)?(host=)?)");
  static const std::regex kHost(R"(host=([\w.]+);?)");
  const std::string text = PercentDecode(raw);
  PluginDescriptor d;
  // The regular-expression engine recurses per character: a long enough
  // text from the server list would overflow the stack. Real descriptors
  // are about a hundred bytes.
  if (text.size() > kMaxDescriptorLength) {
    VxGlue::LogPrintf("plugin descriptor of %zu bytes ignored", text.size());
    return d;
  }
  std::smatch m;
  if (std::regex_search(text, m, kAddress)) {
    d.ip = m[1].str();
    // Nine digits make at most 999999999, which fits an int32_t, so stoi cannot throw. "443" gives
    // 443, and an address ending in ":" gives port 0.
    const std::string digits = m[2].str();
    // Digits beyond what fits give the largest port rather than a throw.
    d.port = digits.empty() ? 0 : digits.size() > 9 ? INT32_MAX : std::stoi(digits);
  }
  d.plugin = Group(text, kPlugin);
  d.outbound = Group(text, kOutbound);
  d.quicHeader = Group(text, kQuicHeader);
  d.mode = Group(text, kMode);
  d.host = Group(text, kHost);
  return d;
}

void ParsePluginDescriptors(const Json::Value& plugins, std::vector<PluginDescriptor>* list) {
  // Cleared before the type check, so anything but an array leaves the list empty rather than with
  // old entries.
  list->clear();
  if (!plugins.isArray()) return;
  for (const auto& p : plugins) {
    // Elements that are not strings are skipped, so positions in the list can differ from those in
    // the array.
    if (p.isString()) list->push_back(ParsePluginDescriptor(p.asString()));
  }
}

int32_t HttpPortForUser(uint32_t uid) {
  constexpr int32_t kRootPort = 8892;
  constexpr uint32_t kUserPorts = 50000;  // 8893 to 58892
  // User 1000 gets 8892 + 1 + 1000 = 9893. The remainder keeps the highest port at 58892, below
  // the limit of 65535; users whose ids differ by a multiple of 50000 share a port.
  return uid == 0 ? kRootPort : kRootPort + 1 + static_cast<int32_t>(uid % kUserPorts);
}

V2raySettings* GetV2raySettings() {
  // Initialised once, on the first call, even when threads race for it. Later access through the
  // pointer takes no lock, so callers must keep their reads and writes apart.
  static V2raySettings settings = [] {
    V2raySettings s;
    s.httpPort = HttpPortForUser(geteuid());
    return s;
  }();
  return &settings;
}

// Copies empty fields too, so nothing of the previous server remains when the new descriptor lacks
// a value.
void ApplyDescriptor(const PluginDescriptor& d, V2raySettings* s) {
  s->plugin = d.plugin;
  s->ip = d.ip;
  s->port = d.port;
  s->outbound = d.outbound;
  s->quicHeader = d.quicHeader;
  s->mode = d.mode;
  s->host = d.host;
}

bool BuildV2rayConfig(const V2raySettings& s, std::string* text, std::string* error) {
  using nlohmann::json;  // objects are ordered maps: members by name
  // Searched for, not compared, because the captured value can run on into the next key:
  // "outbound=vmess;mode=quic;" yields "vmess;mode". Without "vmess" in it, the outbound is SOCKS.
  const bool vmess = s.outbound.find("vmess") != std::string::npos;
  // The mode can hold several words, so each feature is looked up separately.
  auto has = [&](const char* word) { return s.mode.find(word) != std::string::npos; };

  json user = vmess ? json{{"alterId", 32}, {"id", s.credentials.vmessUserId}, {"level", 0}, {"security", "auto"}}
                    : json{{"level", 0}, {"pass", s.credentials.socksPass}, {"user", s.credentials.socksUser}};
  // json::array states the type outright; nlohmann turns plain braces full of string-keyed pairs
  // into an object.
  json server = {{"address", s.ip}, {"port", s.port}, {"users", json::array({user})}};
  // With mode "quic;tls" the network is quic with the utp header and the key, and TLS is on with
  // the host as server name. An empty mode gives plain tcp without TLS. For the network, "http"
  // wins over "quic" when both appear.
  json stream = {
      {"dsSettings", {{"path", "/"}}},
      {"httpSettings", {{"host", json::array()}, {"path", "/"}}},
      {"kcpSettings",
       {{"congestion", false},
        {"downlinkCapacity", 20},
        {"header", {{"type", "none"}}},
        {"mtu", 1350},
        {"readBufferSize", 1},
        {"tti", 20},
        {"uplinkCapacity", 5},
        {"writeBufferSize", 1}}},
      {"network", has("http")   ? "http"
                  : has("quic") ? "quic"
                                : "tcp"},
      {"quicSettings",
       has("quic") ? json{{"header", {{"type", "utp"}}}, {"key", s.credentials.quicKey}, {"security", "aes-128-gcm"}}
                   : json{{"header", {{"type", "none"}}}, {"key", ""}, {"security", ""}}},
      {"security", has("tls") ? "tls" : "none"},
      {"sockopt", {{"mark", 0}, {"tcpFastOpen", false}, {"tproxy", "off"}}},
      {"tcpSettings",
       {{"header",
         {{"request", {{"headers", json::object()}, {"method", "GET"}, {"path", json::array()}, {"version", "1.1"}}},
          {"response", {{"headers", json::object()}, {"reason", "OK"}, {"status", "200"}, {"version", "1.1"}}},
          {"type", has("tcp") ? "http" : "none"}}}}},
      {"tlsSettings",
       {{"allowInsecure", false},
        {"alpn", json::array()},
        {"certificates", json::array()},
        {"disableSystemRoot", false},
        {"serverName", has("tls") || has("quick") ? s.host : ""}}},
      {"wsSettings", {{"headers", json::object()}, {"path", "/"}}},
  };
  // The protocol also decides the name of the server list: "vnext" for vmess, "servers" for socks.
  json proxy = {
      {"_QV2RAY_USE_GLOBAL_FORWARD_PROXY_", false},
      {"mux", {{"concurrency", 1}, {"enabled", nullptr}}},
      {"protocol", vmess ? "vmess" : "socks"},
      {"sendThrough", "0.0.0.0"},
      {"settings", {{vmess ? "vnext" : "servers", json::array({server})}}},
      {"streamSettings", stream},
      {"tag", "vest_udp_vmess"},
  };
  json direct = {{"mux", json::object()},
                 {"protocol", "freedom"},
                 {"sendThrough", "0.0.0.0"},
                 {"settings", {{"domainStrategy", "AsIs"}, {"redirect", ":0"}, {"userLevel", 0}}},
                 {"streamSettings", json::object()},
                 {"tag", "outBound_DIRECT"}};
  json blackhole = {{"mux", json::object()},
                    {"protocol", "blackhole"},
                    {"sendThrough", "0.0.0.0"},
                    {"settings", {{"response", {{"type", "none"}}}}},
                    {"streamSettings", json::object()},
                    {"tag", "outBound_BLACKHOLE"}};
  // V2Ray sends traffic that no routing rule matches to the first outbound, so the proxy must stay
  // ahead of the direct one.
  json doc = {
      {"api",
       {{"services", json::array({"HandlerService", "LoggerService", "StatsService"})}, {"tag", "_QV2RAY_API_"}}},
      {"dns", {{"servers", json::array({"8.8.4.4", "1.1.1.1"})}}},
      {"inbounds",
       json::array({{{"listen", "127.0.0.1"}, {"port", s.httpPort}, {"protocol", "http"}, {"tag", "http_IN"}}})},
      {"log", {{"loglevel", "info"}}},
      {"outbounds", json::array({proxy, direct, blackhole})},
      {"policy", {{"mux", {{"statsInboundDownlink", true}, {"statsInboundUplink", true}}}}},
      {"routing",
       {{"domainStrategy", "IPIfNonMatch"},
        {"rules", json::array({{{"inboundTag", json::array({"_QV2RAY_API_INBOUND_"})},
                                {"outboundTag", "_QV2RAY_API_"},
                                {"type", "field"}}})}}},
      {"stats", json::object()},
  };
  std::string body;
  // dump throws on strings that are not valid UTF-8, and the credentials go in unchecked. On that
  // path |text| keeps its old content.
  try {
    body = doc.dump(4) + "\n";
  } catch (const json::exception& e) {
    *error = e.what();
    return false;
  }
  text->clear();
  // dump escapes line feeds inside strings, so each raw one here is a line end and no value is
  // altered.
  for (char c : body) {
    if (c == '\n') *text += '\r';
    *text += c;
  }
  return true;
}

bool WriteV2rayConfig(const std::string& path) {
  std::string text, error;
  if (!BuildV2rayConfig(*GetV2raySettings(), &text, &error)) {
    VxGlue::LogPrintf("V2Ray configuration not written: %s", error.c_str());
    return false;
  }
  // An empty path, which the core gives when it has no run directory, counts as a failure. The
  // text carries the credentials, so it goes through WritePrivateFile.
  return !path.empty() && sys::WritePrivateFile(path, text);
}
