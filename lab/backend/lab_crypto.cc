/*
 * Hashes text to lower-case hex and turns bodies into Base64 of AES ciphertext and back, using
 * OpenSSL. Cipher works in both directions; EncryptBody encodes its result, and DecryptBody
 * decodes first and returns nothing for input that fails.
 */
#include "lab/backend/lab_crypto.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>

namespace lab {
namespace {

std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  std::string hex;
  char byte[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", out[i]);
    hex += byte;
  }
  return hex;
}

std::optional<std::string> Cipher(const std::string& in, const std::string& key_text, bool encrypt) {
  std::string key = key_text.substr(0, 16);
  // AES-128 reads exactly 16 bytes, so a shorter key text is filled up with zero bytes.
  key.resize(16, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                    encrypt);
  // Padding adds 1 to 16 bytes: 10 bytes become 16, and 16 become 32. The spare 32 cover that.
  std::string out(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  if (!EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                        reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) ||
      !EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2)) {
    return std::nullopt;
  }
  out.resize(n1 + n2);
  return out;
}

}  // namespace

std::string Md5Hex(const std::string& data) { return Digest(EVP_md5(), data); }
std::string Sha1Hex(const std::string& data) { return Digest(EVP_sha1(), data); }

std::string EncryptBody(const std::string& plain, const std::string& key_text) {
  std::string raw = *Cipher(plain, key_text, true);
  // EVP_EncodeBlock also writes a terminator: 16 raw bytes need 24 characters plus one, and the
  // resize drops it.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(n);
  return out;
}

std::optional<std::string> DecryptBody(const std::string& base64, const std::string& key_text) {
  if (base64.empty() || base64.size() % 4 != 0) return std::nullopt;
  std::string raw(base64.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                          reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  if (n < 0) return std::nullopt;
  raw.resize(n);
  // EVP_DecodeBlock counts "=" as zero bytes: "QQ==" yields 3 bytes, and the two removals leave
  // the real one.
  if (base64.back() == '=') raw.pop_back();
  if (base64[base64.size() - 2] == '=') raw.pop_back();
  return Cipher(raw, key_text, false);
}

}  // namespace lab
