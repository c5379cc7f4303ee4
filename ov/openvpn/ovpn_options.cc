#include "ov/openvpn/ovpn_options.h"

#include <set>

namespace ov {

namespace {

// The engine keeps at most this many words of a line.
constexpr size_t kMaxWords = 16;
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

// The parser's blank: the end of the text or an ASCII white-space byte.
bool IsBlank(char c) { return c == '\0' || c == ' ' || (c >= '\t' && c <= '\r'); }

// Directives a client profile carries, and only those: none of them runs or
// loads a program or names a file.
const std::set<std::string>& AllowedDirectives() {
  // A table, kept packed.
  // clang-format off
  static const std::set<std::string> allowed = {
      "allow-compression", "auth", "auth-nocache", "auth-retry", "auth-user-pass", "block-ipv6",
      "block-outside-dns", "cipher", "client", "comp-lzo", "compress", "connect-retry", "connect-retry-max",
      "connect-timeout", "crash-handle-report-ip", "data-ciphers", "data-ciphers-fallback", "dev", "dev-type",
      "dhcp-option", "explicit-exit-notify", "fast-io", "float", "fragment", "hand-window",
      "ignore-remote-ping-rec-config", "inactive", "keepalive", "key-direction", "link-mtu", "mssfix", "mute",
      "mute-replay-warnings", "ncp-ciphers", "ncp-disable", "nobind", "ns-cert-type", "obscure-key",
      "persist-key", "persist-tun", "ping", "ping-exit", "ping-restart", "ping-timer-rem", "port", "proto",
      "pull", "pull-filter", "push-peer-info", "rcvbuf", "redirect-gateway", "register-dns", "remote",
      "remote-cert-eku", "remote-cert-ku", "remote-cert-tls", "remote-random", "reneg-bytes", "reneg-sec",
      "replay-window", "resolv-retry", "route", "route-delay", "route-ipv6", "route-metric", "route-nopull",
      "rport", "script-security", "server-poll-timeout", "set-interface-metric", "sndbuf", "tap-sleep",
      "tls-cert-profile", "tls-cipher", "tls-ciphersuites", "tls-client", "tls-groups", "tls-timeout",
      "tls-version-max", "tls-version-min", "topology", "tran-window", "tun-mtu", "txqueuelen", "verb",
      "verify-x509-name"};
  // clang-format on
  return allowed;
}

// Certificates and keys are accepted only as inline blocks: their directive
// forms read a file of the profile's choosing.
const std::set<std::string>& AllowedInlineBlocks() {
  static const std::set<std::string> allowed = {"ca", "cert", "key", "tls-auth", "tls-crypt"};
  return allowed;
}

std::optional<std::string> CheckArguments(const std::vector<std::string>& words) {
  const std::string& name = words[0];
  // With a file name it reads the credentials from that file (and would send
  // its first lines to the server).
  if (name == "auth-user-pass" && words.size() > 1) return "the profile gives auth-user-pass a file";
  if (name == "script-security" && (words.size() != 2 || (words[1] != "0" && words[1] != "1"))) {
    return "the profile sets script-security " + (words.size() > 1 ? words[1] : std::string());
  }
  return std::nullopt;
}

// A control byte the engine would read as data or as a line break of its own.
bool IsForbiddenByte(const std::string& text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == '\t' || c == '\n') return false;
  if (c == '\r') return i + 1 >= text.size() || text[i + 1] != '\n';
  return c < 0x20 || c == 0x7f;
}

// The protocols of a client: it connects, it never listens.
const std::set<std::string>& ClientProtocols() {
  static const std::set<std::string> protocols = {"udp",  "udp4",       "udp6",        "tcp",        "tcp4",
                                                  "tcp6", "tcp-client", "tcp4-client", "tcp6-client"};
  return protocols;
}

// What a client profile may not do that the engine would otherwise do as
// root: listen, or send a network through a gateway of the profile's choosing.
std::optional<std::string> CheckClientArguments(const std::vector<std::string>& words) {
  const std::string& name = words[0];
  if (name == "proto" && (words.size() != 2 || !ClientProtocols().count(words[1]))) {
    return "the profile sets proto " + (words.size() > 1 ? words[1] : std::string()) + " (a client connects)";
  }
  // route NETWORK [MASK [GATEWAY [METRIC]]]: the gateway is the tunnel's own.
  if (name == "route" && words.size() > 3 && words[3] != "vpn_gateway" && words[3] != "default") {
    return "the profile routes through gateway " + words[3] + " (only the tunnel's own)";
  }
  // route-ipv6 NETWORK/BITS [GATEWAY [METRIC]]
  if (name == "route-ipv6" && words.size() > 2) return "the profile routes IPv6 through gateway " + words[2];
  return std::nullopt;
}

std::string LineRef(size_t number) { return "line " + std::to_string(number) + ": "; }

}  // namespace

std::optional<std::vector<std::string>> SplitOptionLine(const std::string& line) {
  enum class State { kBetween, kUnquoted, kQuoted, kSingleQuoted };
  std::vector<std::string> words;
  std::string word;
  State state = State::kBetween;
  bool escaped = false;
  for (size_t i = 0; i <= line.size() && words.size() < kMaxWords; ++i) {
    const char in = i < line.size() ? line[i] : '\0';
    if (in == '\0' && i < line.size()) break;  // the engine's C string ends here
    if (!escaped && in == '\\' && state != State::kSingleQuoted) {
      escaped = true;
      continue;
    }
    char out = 0;
    bool done = false;
    switch (state) {
      case State::kBetween:
        if (IsBlank(in)) break;
        if (in == '#' || in == ';') return words;  // a comment, escaped or not
        if (!escaped && in == '"') {
          state = State::kQuoted;
        } else if (!escaped && in == '\'') {
          state = State::kSingleQuoted;
        } else {
          out = in;
          state = State::kUnquoted;
        }
        break;
      case State::kUnquoted:
        if (!escaped && IsBlank(in)) {
          done = true;
        } else {
          out = in;
        }
        break;
      case State::kQuoted:
        if (!escaped && in == '"') {
          done = true;
        } else {
          out = in;
        }
        break;
      case State::kSingleQuoted:
        if (in == '\'') {
          done = true;
        } else {
          out = in;
        }
        break;
    }
    if (done) {
      words.push_back(word);
      word.clear();
      state = State::kBetween;
    }
    // Only a blank, a double quote or a backslash may be escaped.
    if (escaped && out && !(out == '\\' || out == '"' || IsBlank(out))) return std::nullopt;
    escaped = false;
    if (out) word += out;
  }
  if (state != State::kBetween && words.size() < kMaxWords) return std::nullopt;
  return words;
}

namespace {

std::optional<std::string> CheckText(const std::string& text, bool client_only) {
  bool client = false, pull = false, tls_client = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsForbiddenByte(text, i)) return "the profile holds control character " + std::to_string(int(text[i]));
  }
  std::string close_tag;  // set while inside an inline block
  std::string open_block;
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    start = end;
    ++number;
    if (line.size() > kMaxOptionLineBytes) {
      return LineRef(number) + "longer than " + std::to_string(kMaxOptionLineBytes) + " bytes";
    }
    if (number == 1 && line.rfind(kByteOrderMark, 0) == 0) line.erase(0, 3);
    if (!close_tag.empty()) {
      const size_t first = line.find_first_not_of(" \t\r\n");
      if (first != std::string::npos && line.compare(first, close_tag.size(), close_tag) == 0) close_tag.clear();
      continue;
    }
    auto words = SplitOptionLine(line);
    if (!words) return LineRef(number) + "the engine cannot read it";
    if (words->empty()) continue;
    std::string& name = (*words)[0];
    if (name.size() >= 3 && name.compare(0, 2, "--") == 0) name.erase(0, 2);
    if (words->size() == 1 && name.size() >= 2 && name.front() == '<' && name.back() == '>') {
      open_block = name.substr(1, name.size() - 2);
      if (!AllowedInlineBlocks().count(open_block)) {
        return LineRef(number) + "the profile holds an inline <" + open_block + "> block";
      }
      close_tag = "</" + open_block + ">";
      continue;
    }
    if (!AllowedDirectives().count(name)) return LineRef(number) + "the profile sets \"" + name + "\"";
    if (auto reason = CheckArguments(*words)) return LineRef(number) + *reason;
    if (!client_only) continue;
    if (auto reason = CheckClientArguments(*words)) return LineRef(number) + *reason;
    client = client || name == "client";
    pull = pull || name == "pull";
    tls_client = tls_client || name == "tls-client";
  }
  if (!close_tag.empty()) return "the inline <" + open_block + "> block is not closed";
  if (client_only && !client && !(pull && tls_client)) {
    return std::string("the profile is not a client's (no \"client\", nor \"pull\" with \"tls-client\")");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckConfigText(const std::string& text) { return CheckText(text, false); }

std::optional<std::string> CheckClientProfile(const std::string& text) { return CheckText(text, true); }

std::string WithNoBind(const std::string& text) {
  return text + (text.empty() || text.back() == '\n' ? "" : "\n") + "nobind\n";
}

}  // namespace ov
