/*
 * Turns connection settings into OpenVPN configuration text, and makes random credentials and the
 * engine's command line. RenderConfigText checks the separate values, joins the entries from
 * BuildConfigLines and hands the text over only once CheckConfigText accepts it. BuildConfigLines
 * and WriteConfigFile check nothing themselves, so a text has to be rendered before it is written
 * and its path given to BuildArguments.
 */
#include "ov/openvpn/ovpn_config.h"

#include <cctype>
#include <cstdio>

#include "ov/openvpn/ovpn_options.h"
#include "platform/sys/address.h"
#include "platform/sys/run_dir.h"

namespace ov {

std::vector<std::string> BuildConfigLines(const ConfigInput& in) {
  std::vector<std::string> lines;
  lines.push_back(in.template_text);
  // The protocol is compared but not copied into the text, so RenderConfigText needs no check for
  // it.
  lines.push_back(in.protocol == "udp" ? "proto udp" : "proto tcp-client");
  lines.push_back("remote " + in.server_ip + " " + std::to_string(in.server_port));
  lines.push_back("");
  if (!in.obscure_key.empty()) lines.push_back("obscure-key " + in.obscure_key);
  lines.push_back("");
  lines.insert(lines.end(), in.extra_lines.begin(), in.extra_lines.end());
  return lines;
}

namespace {

bool HoldsControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> RenderConfigText(const ConfigInput& in, std::string* text) {
  if (!sys::IsAddressLiteral(in.server_ip)) {
    // The reason quotes at most 64 bytes, control characters masked, so a bad value cannot break
    // up or flood the message.
    std::string shown = in.server_ip.substr(0, 64);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return "the server address \"" + shown + "\" is not an IP address";
  }
  // A line break inside a value would start a directive of its own. The template is not tested
  // here because it needs its line breaks; CheckConfigText reads it with the rest.
  if (HoldsControlCharacter(in.obscure_key)) return "the obscure key holds a control character";
  for (const auto& line : in.extra_lines) {
    if (HoldsControlCharacter(line)) return "an added line holds a control character";
  }
  std::string out;
  for (const auto& line : BuildConfigLines(in)) {
    for (size_t i = 0; i < line.size(); ++i) {
      // Only a line feed with no carriage return before it gets one: "a\nb\r\n" becomes
      // "a\r\nb\r\n".
      if (line[i] == '\n' && (i == 0 || line[i - 1] != '\r')) out += '\r';
      out += line[i];
    }
    out += "\r\n";
  }
  // A refusal leaves *text as it was.
  if (auto reason = CheckConfigText(out)) return reason;
  *text = std::move(out);
  return std::nullopt;
}

bool WriteConfigFile(const std::string& path, const std::string& text) { return sys::WritePrivateFile(path, text); }

// Folds the digits from left to right into p, which stays within 1 to 16. For "1", s is 17 % 16 =
// 1 and p becomes 2, so the result is 15.
int Mod1716CheckDigit(const std::string& hex_digits) {
  int p = 16;
  for (char c : hex_digits) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    int s = (p + d) % 16;
    // A zero would take p out of its range, so 16 replaces it: "0" gives s = 16, p = 15 and the
    // result 2.
    if (s == 0) s = 16;
    p = (2 * s) % 17;
  }
  // p = 1 gives 16, which wraps to 0 so that the result fits one hex digit.
  return (17 - p) % 16;
}

std::string GenerateUserName(std::mt19937& rng) {
  std::string digits;
  char hex[3];
  for (int i = 0; i < 18; ++i) {
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(rng() % 16));
    digits += hex;
  }
  std::snprintf(hex, sizeof hex, "%x", Mod1716CheckDigit(digits));
  return "t" + digits + hex;
}

std::string GeneratePassword(std::mt19937& rng) {
  unsigned char b[16];
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  // 32 hex digits, four dashes and the terminator take 37 bytes.
  char out[40];
  std::snprintf(out, sizeof out, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X",
                unsigned(b[0]) << 24 | unsigned(b[1]) << 16 | unsigned(b[2]) << 8 | b[3], unsigned(b[4]) << 8 | b[5],
                unsigned(b[6]) << 8 | b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::vector<std::string> BuildArguments(const std::string& executable, const std::string& config_path,
                                        const std::string& management_socket) {
  // --management-hold keeps the engine waiting for a release over the channel, and --remap-usr1
  // turns a soft restart into an exit.
  return {executable,
          "--config",
          config_path,
          "--script-security",
          "1",
          "--management",
          management_socket,
          "unix",
          "--auth-nocache",
          "--management-hold",
          "--management-client",
          "--management-query-passwords",
          "--management-up-down",
          "--remap-usr1",
          "SIGTERM"};
}

std::vector<std::string> OpenVpnExtraLines(const std::string& cipher_line, const std::string& api_host) {
  std::vector<std::string> lines;
  // explicit-exit-notify: a UDP server frees the session when the client
  // leaves, so the next attempt from the same local port is not taken for
  // it (OpenVPN ignores it over TCP).
  for (const char* line :
       {"", "--register-dns", "--tap-sleep 1", "--set-interface-metric 10", "--ping-exit 40",
        "--ignore-remote-ping-rec-config", "connect-retry-max 1", "--ping-timer-rem", "explicit-exit-notify 1"}) {
    // An entry without text marks the place of cipher_line.
    lines.push_back(*line ? std::string(line) : cipher_line);
  }
  if (!api_host.empty()) lines.push_back("crash-handle-report-ip " + api_host);
  return lines;
}

}  // namespace ov
