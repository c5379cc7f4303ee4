#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ov {

struct ConfigInput {
  std::wstring template_text;
  std::string protocol;  // exactly "udp" gives UDP; anything else TCP
  std::string server_ip;
  uint16_t server_port = 0;
  std::string obscure_key;
  std::vector<std::wstring> extra_lines;
};

// The entries of the configuration file, in order (the template is one entry
// with its own line breaks).
std::vector<std::wstring> BuildConfigLines(const ConfigInput& input);
// Writes every entry followed by CR LF; false for an empty template or a
// file that cannot be written.
bool WriteConfigFile(const std::string& path, const ConfigInput& input);

// The reason a downloaded template must not be run, or nothing when it is
// acceptable: the configuration runs as root, so directives that run or load
// code, or write files at paths of the template's choosing, are refused.
std::optional<std::string> CheckTemplate(const std::wstring& template_text);

// ISO/IEC 7064 MOD 17,16 check digit over hexadecimal digits.
int Mod1716CheckDigit(const std::string& hex_digits);
// "t", 18 random lower-case hex digits and their check digit.
std::string GenerateUserName(std::mt19937& rng);
// A random GUID in the "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" form.
std::string GeneratePassword(std::mt19937& rng);

// The executable's arguments: the configuration file and the management
// channel on 127.0.0.1 at |management_port|.
std::vector<std::string> BuildArguments(const std::string& executable, const std::string& config_path,
                                        uint16_t management_port);

}  // namespace ov
