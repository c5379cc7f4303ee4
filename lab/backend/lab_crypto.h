#pragma once

// The backend's side of the body cipher and the signature, written with
// OpenSSL so that it checks the client's own cipher code independently.
#include <optional>
#include <string>

namespace lab {

std::string Md5Hex(const std::string& data);
std::string Sha1Hex(const std::string& data);
// AES-128-ECB with PKCS#7 padding under the first 16 characters of the key
// text, carried as Base64.
std::string EncryptBody(const std::string& plain, const std::string& key_text);
std::optional<std::string> DecryptBody(const std::string& base64, const std::string& key_text);

}  // namespace lab
