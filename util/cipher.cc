#include "util/cipher.h"

#include <algorithm>
#include <cstring>

#include "util/aes.h"
#include "util/base64.h"

namespace util {
namespace {

void ExpandBodyKey(const std::string& key_text, AesKey* key) {
  uint8_t raw[16] = {};
  std::memcpy(raw, key_text.data(), key_text.size() < 16 ? key_text.size() : 16);
  AesExpandKey(raw, key);
}

}  // namespace

std::string AesEncryptToBase64(const std::string& text, const std::string& key_text) {
  const size_t length = std::strlen(text.c_str());  // up to the first zero byte
  if (length == 0) return std::string();
  const size_t padded = length / 16 * 16 + 16;  // PKCS#7: a whole block of padding at the least
  const uint8_t pad = static_cast<uint8_t>(padded - length);

  AesKey key;
  ExpandBodyKey(key_text, &key);
  // Three blocks at a time, straight from the text into the Base64 output:
  // 48 bytes are 64 characters without padding, and the only buffer the
  // size of the text is the result.
  constexpr size_t kPiece = 48;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
  std::string out;
  out.reserve(Base64Length(padded));
  uint8_t cipher[kPiece];
  char chars[Base64Length(kPiece)];
  for (size_t at = 0; at < padded; at += kPiece) {
    const size_t piece = std::min(kPiece, padded - at);
    for (size_t b = 0; b < piece; b += 16) {
      const size_t offset = at + b;
      if (offset + 16 <= length) {
        AesEncryptBlock(key, in + offset, cipher + b);
        continue;
      }
      uint8_t last[16];
      const size_t have = offset < length ? length - offset : 0;
      std::memcpy(last, in + offset, have);
      std::memset(last + have, pad, 16 - have);
      AesEncryptBlock(key, last, cipher + b);
    }
    Base64EncodeTo(cipher, piece, chars);
    out.append(chars, Base64Length(piece));
  }
  return out;
}

std::string AesDecryptFromBase64(const std::string& base64, const std::string& key_text) {
  // Up to the first zero byte; copied only when there is one.
  const size_t n = std::strlen(base64.c_str());
  auto decoded = Base64Decode(n == base64.size() ? base64 : base64.substr(0, n));
  if (!decoded) return std::string();
  const size_t blocks = (decoded->size() + 15) / 16;
  // A partial last block is completed with zeros; blocks decrypt in place.
  std::string& out = *decoded;
  out.resize(blocks * 16, '\0');

  AesKey key;
  ExpandBodyKey(key_text, &key);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out.data());
  for (size_t i = 0; i < blocks * 16; i += 16) AesDecryptBlock(key, bytes + i, bytes + i);
  out.resize(std::strlen(out.c_str()));
  if (!out.empty()) {
    const char last = out.back();
    size_t keep = out.find_last_not_of(last);
    out.resize(keep == std::string::npos ? 0 : keep + 1);
  }
  return std::move(out);
}

std::optional<std::string> DecodeBuiltinCredential(const std::string& credential_text) {
  if (credential_text.size() != 24 || credential_text.compare(22, 2, "==") != 0) {
    return std::nullopt;
  }
  auto decoded = Base64Decode(credential_text);
  if (!decoded || decoded->size() != 16) return std::nullopt;
  return decoded;
}

}  // namespace util
