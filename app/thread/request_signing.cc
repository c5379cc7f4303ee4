/*
 * Makes the headers that sign a backend request. BuildSignedHeaders puts four elements in a map,
 * SignatureText joins them with the two keys, AuthToken hashes that text, and the digest travels
 * as X-Auth-Token. TrimAnswer works on the way back, on the received text.
 */
#include "app/thread/request_signing.h"

#include <cstdio>

#include "util/md5.h"
#include "util/sha1.h"

std::string SignatureText(const std::map<std::string, std::string>& elements, const std::string& body_key,
                          const std::string& sign_key) {
  std::string text = "apk_sign" + body_key;
  for (const auto& [key, value] : elements) text += key + value;
  return text + "auth_appkey" + sign_key;
}

std::string AuthToken(const std::string& signature_text) {
  util::SHA1 sha;
  for (char c : signature_text) sha.Input(static_cast<unsigned char>(c));
  uint32_t words[5];
  if (!sha.Result(words)) return std::string();
  char hex[41];
  // Eight digits per word keep leading zeros (0x1f gives "0000001f"), so five words fill 40
  // characters and the buffer's last byte ends the string.
  std::snprintf(hex, sizeof hex, "%08x%08x%08x%08x%08x", words[0], words[1], words[2], words[3], words[4]);
  return hex;
}

HeaderList BuildSignedHeaders(HeaderSet set, const SigningInput& in) {
  const bool full = set == HeaderSet::kFull;
  const std::string package = full ? "Corvex" : "corvex";
  const std::string nonce = std::to_string(in.nonce);
  HeaderList headers = {
      {"X-App-Type", kAppType},
      {"X-App-Package-Name", package},
      {"X-App-Ver-Code", kAppVerCode},
      {"X-App-Ver-Name", in.version},
      {"X-Nonce", nonce},
      {"X-Request-Digest", util::Md5Hex(in.body)},
  };
  if (full) headers.emplace_back("X-Country", in.country);
  // Each of these values also travels in a header of its own and must be the same there; nonce is
  // made into text once for both uses.
  const std::map<std::string, std::string> signed_elements = {
      {"app_package_name", package},
      {"app_ver_code", kAppVerCode},
      {"app_ver_name", in.version},
      {"nonce", nonce},
  };
  headers.emplace_back("X-Auth-Token", AuthToken(SignatureText(signed_elements, in.body_key, in.sign_key)));
  if (full && !in.oauth_token.empty()) headers.emplace_back("X-OAuth-Token", in.oauth_token);
  return headers;
}

std::string TrimAnswer(const std::string& raw) {
  size_t end = raw.find_last_not_of("\n\r\t");
  // "ok \r\n" becomes "ok " because the blank stops the search; a text that is empty or all
  // trimmed characters gives an empty string.
  return end == std::string::npos ? std::string() : raw.substr(0, end + 1);
}
