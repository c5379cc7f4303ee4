#pragma once

#include <cstdint>

namespace util {

// AES-128 (FIPS-197) in the 32-bit table form, one block at a time (ECB).
struct AesKey {
  uint32_t enc[44];  // encryption round keys
  uint32_t dec[44];  // equivalent inverse cipher round keys
};

void AesExpandKey(const uint8_t key[16], AesKey* out);
void AesEncryptBlock(const AesKey& key, const uint8_t in[16], uint8_t out[16]);
void AesDecryptBlock(const AesKey& key, const uint8_t in[16], uint8_t out[16]);

}  // namespace util
