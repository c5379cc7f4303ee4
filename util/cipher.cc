#include "util/cipher.h"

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
  const size_t pad = 16 - length % 16;
  std::string buffer(text.data(), length);
  buffer.append(pad, static_cast<char>(pad));

  AesKey key;
  ExpandBodyKey(key_text, &key);
  // Each block is read whole before it is written, so it is encrypted in place.
  uint8_t* bytes = reinterpret_cast<uint8_t*>(buffer.data());
  for (size_t i = 0; i < buffer.size(); i += 16) AesEncryptBlock(key, bytes + i, bytes + i);
  return Base64Encode(buffer.data(), buffer.size()).value_or(std::string());
}

std::string AesDecryptFromBase64(const std::string& base64, const std::string& key_text) {
  auto decoded = Base64Decode(std::string(base64.c_str()));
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
