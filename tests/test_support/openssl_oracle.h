/*
 * Thin one-shot wrappers over OpenSSL's digest, AES and Base64 calls that take and return byte
 * strings, so results can be compared directly with ==. They share no state, and each sizes its
 * own output buffer before the call and trims it afterwards.
 */
#pragma once

// OpenSSL as the independent reference for our cipher and digest code, shared
// by the oracle tests and the benchmarks.
#include <openssl/evp.h>

#include <string>

namespace testing_support {

inline std::string OpenSslDigest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// The key must hold at least 16 bytes, as AES-128 reads that many whatever the string's size. With
// padding off, the data must be a multiple of 16 bytes.
inline std::string OpenSslAesEcb(const std::string& key16, const std::string& data, bool encrypt, bool padding) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key16.data()), nullptr,
                    encrypt);
  EVP_CIPHER_CTX_set_padding(ctx, padding);
  std::string out(data.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                   reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  // Final writes after Update's n1 bytes. Encrypting 16 bytes with padding gives 16 from each, so
  // 32 in all.
  out.resize(n1 + n2);
  return out;
}

inline std::string OpenSslBase64Encode(const std::string& data) {
  // EncodeBlock also writes a terminating zero, hence the extra byte: 4 input bytes need 4 * 2 + 1
  // = 9, and the resize keeps 8.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(n);
  return out;
}

// Decodes padded Base64; the padding's zero bytes are cut off.
inline std::string OpenSslBase64Decode(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(n < 0 ? 0 : n);
  // DecodeBlock counts padding as data: "TQ==" yields 3 bytes, and the two '=' signs cut that to
  // the single byte "M".
  if (!text.empty() && text.back() == '=') out.pop_back();
  if (text.size() > 1 && text[text.size() - 2] == '=') out.pop_back();
  return out;
}

}  // namespace testing_support
