#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ov {

struct ConfigInput {
  std::string template_text;
  std::string protocol;  // exactly "udp" gives UDP; anything else TCP
  std::string server_ip;
  uint16_t server_port = 0;
  std::string obscure_key;
  std::vector<std::string> extra_lines;
};

// The entries of the configuration file, in order (the template is one entry
// with its own line breaks).
std::vector<std::string> BuildConfigLines(const ConfigInput& input);

// The configuration file's exact text: every entry followed by CR LF (line
// breaks inside the template become CR LF as well). The reason it must not be
// run instead when the server address is not an IP literal (a name or
// anything else could carry directives), a value holds a
// control character, or the text fails the directive check (ovpn_options.h).
// The template must not be empty.
std::optional<std::string> RenderConfigText(const ConfigInput& input, std::string* text);

// Writes the rendered |text| as a new file of mode 0600; false when it cannot.
bool WriteConfigFile(const std::string& path, const std::string& text);

// ISO/IEC 7064 MOD 17,16 check digit over hexadecimal digits.
int Mod1716CheckDigit(const std::string& hex_digits);
// "t", 18 random lower-case hex digits and their check digit.
std::string GenerateUserName(std::mt19937& rng);
// A random GUID in the "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" form.
std::string GeneratePassword(std::mt19937& rng);

// The lines the client adds after a node's template: the tier's cipher
// line, the fixed engine options and, with a current API host, its report
// address.
std::vector<std::string> OpenVpnExtraLines(const std::string& cipher_line, const std::string& api_host);

// The executable's arguments: the configuration file, scripts forbidden
// whatever the file says (a later option wins), and the management channel
// on the Unix socket |management_socket|, to which the executable connects.
std::vector<std::string> BuildArguments(const std::string& executable, const std::string& config_path,
                                        const std::string& management_socket);

}  // namespace ov
