#pragma once

#include <optional>
#include <string>

namespace util {

// The body cipher: AES-128-ECB of the text with a padding run of 1 to 16
// bytes each holding the run's length, carried as Base64. The AES key is the
// first 16 characters of |key_text| taken as bytes (a shorter text is
// completed with zero bytes).
std::string AesEncryptToBase64(const std::string& text, const std::string& key_text);

// The reverse: the plain text up to its first zero byte, less the run of
// trailing characters equal to its last character (the padding). Empty for
// an empty text or text that is not Base64. A wrong key is not detected.
std::string AesDecryptFromBase64(const std::string& base64, const std::string& key_text);

// The 16 bytes of a built-in 24-character Base64 credential ending in "==";
// nothing when it has another form or a character outside the alphabet.
std::optional<std::string> DecodeBuiltinCredential(const std::string& credential_text);

}  // namespace util
