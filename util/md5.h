#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace util {

// MD5 (RFC 1321) whose Final leaves the context usable: a second Final
// continues from the state the first left behind. The machine identifier is
// defined with exactly that behaviour.
struct Md5Context {
  uint32_t count[2];  // message length in bits, low word first
  uint32_t state[4];
  uint8_t buffer[64];
  uint8_t digest[16];

  void Init();
  void Update(const void* data, size_t length);
  void Final();
};

// Standard MD5 of |text| up to its first zero byte, 32 lower-case hex digits.
std::string Md5Hex(const std::string& text);

// One Final over a zero-terminated text, digest into |out|.
void Md5Digest(const char* text, uint8_t out[16]);

std::string HexLower(const uint8_t* bytes, size_t length);

}  // namespace util
