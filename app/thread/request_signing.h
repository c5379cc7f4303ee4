#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// What every signed backend request carries besides its encrypted body.
inline constexpr char kAppType[] = "402";
inline constexpr char kAppVerCode[] = "15";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The full set (account, analytics, template requests) or the short set of
// the server-list family (lower-case package name, no country, no OAuth).
enum class HeaderSet { kFull, kShort };

struct SigningInput {
  std::string body;         // plain JSON text
  uint32_t nonce = 0;       // tick count in milliseconds
  std::string version;      // program version name, e.g. "1.0.2.7"
  std::string country;      // ISO 3166 code of the user locale (full set only)
  std::string oauth_token;  // empty: no X-OAuth-Token header (full set only)
  std::string body_key;
  std::string sign_key;
};

// "apk_sign" + body key, each element's key and value in key order, then
// "auth_appkey" + sign key; no separators.
std::string SignatureText(const std::map<std::string, std::string>& elements, const std::string& body_key,
                          const std::string& sign_key);
// SHA-1 of the text as 40 lower-case hex digits.
std::string AuthToken(const std::string& signature_text);
// The header lines in the order they are sent.
HeaderList BuildSignedHeaders(HeaderSet set, const SigningInput& input);

// A backend answer loses its trailing line feeds, carriage returns and tabs
// (blanks stay) before it is decrypted or stored.
std::string TrimAnswer(const std::string& raw);
