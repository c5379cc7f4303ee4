#include "ov/openvpn/ovpn_config.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "util/text.h"

namespace ov {

std::vector<std::wstring> BuildConfigLines(const ConfigInput& in) {
  std::vector<std::wstring> lines;
  lines.push_back(in.template_text);
  lines.push_back(in.protocol == "udp" ? L"proto udp" : L"proto tcp-client");
  lines.push_back(L"remote " + util::ToWide(in.server_ip) + L" " + std::to_wstring(in.server_port));
  lines.push_back(L"");
  if (!in.obscure_key.empty()) lines.push_back(L"obscure-key " + util::ToWide(in.obscure_key));
  lines.push_back(L"");
  lines.insert(lines.end(), in.extra_lines.begin(), in.extra_lines.end());
  return lines;
}

bool WriteConfigFile(const std::string& path, const ConfigInput& input) {
  if (input.template_text.empty()) return false;
  struct stat st{};
  if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) std::remove(path.c_str());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const auto& entry : BuildConfigLines(input)) {
      // Line breaks inside the template become CR LF as well.
      std::string text = util::ToNarrow(entry);
      std::string converted;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) converted += '\r';
        converted += text[i];
      }
      out << converted << "\r\n";
    }
    if (!out) return false;
  }
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::optional<std::string> CheckTemplate(const std::wstring& template_text) {
  // Directives that run or load code, and those that write files at paths
  // the template names.
  static const char* const kRefused[] = {
      "up", "down", "down-pre", "route-up", "route-pre-down", "ipchange", "tls-verify",
      "auth-user-pass-verify", "learn-address", "client-connect", "client-disconnect", "plugin",
      "iproute", "config", "log", "log-append", "status", "writepid", "cd", "chroot", "tmp-dir",
      "tls-export-cert", "ifconfig-pool-persist", "replay-persist"};
  std::istringstream in(util::ToNarrow(template_text));
  std::string line;
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#' || line[start] == ';') continue;
    if (line.compare(start, 2, "--") == 0) start += 2;
    size_t end = line.find_first_of(" \t\r", start);
    std::string name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.rfind("management", 0) == 0) return "the template sets \"" + name + "\"";
    for (const char* refused : kRefused) {
      if (name == refused) return "the template sets \"" + name + "\"";
    }
    if (name == "script-security") {
      size_t value = line.find_first_not_of(" \t", end == std::string::npos ? line.size() : end);
      int level = value == std::string::npos ? 0 : std::atoi(line.c_str() + value);
      if (level > 1) return "the template sets script-security " + std::to_string(level);
    }
  }
  return std::nullopt;
}

int Mod1716CheckDigit(const std::string& hex_digits) {
  int p = 16;
  for (char c : hex_digits) {
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    int s = (p + d) % 16;
    if (s == 0) s = 16;
    p = (2 * s) % 17;
  }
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
  char out[40];
  std::snprintf(out, sizeof out, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X",
                unsigned(b[0]) << 24 | unsigned(b[1]) << 16 | unsigned(b[2]) << 8 | b[3],
                unsigned(b[4]) << 8 | b[5], unsigned(b[6]) << 8 | b[7], b[8], b[9], b[10], b[11],
                b[12], b[13], b[14], b[15]);
  return out;
}

std::vector<std::string> BuildArguments(const std::string& executable, const std::string& config_path,
                                        uint16_t management_port) {
  return {executable,          "--config",
          config_path,         "--management",
          "127.0.0.1",         std::to_string(management_port),
          "--auth-nocache",    "--management-hold",
          "--management-client", "--management-query-passwords",
          "--remap-usr1",      "SIGTERM"};
}

}  // namespace ov
