#pragma once

#include <cstdint>

namespace util {

// SHA-1 (FIPS 180-1) fed one byte at a time. Adding data after the result
// was taken, or past a length of 2^64 bits, marks the context corrupted and
// Result then fails.
class SHA1 {
 public:
  SHA1() { Reset(); }
  virtual ~SHA1() = default;

  void Reset();
  void Input(const unsigned char* bytes, unsigned length);
  void Input(unsigned char byte) { Input(&byte, 1); }
  // The five words H0..H4; callers take their bytes most significant first.
  bool Result(uint32_t digest[5]);

 private:
  // Compresses 64 bytes at |block| (the buffered block, or the caller's
  // input itself when a whole block lies there).
  void ProcessBlock(const unsigned char* block);
  void Pad();

  uint32_t h_[5];
  uint32_t length_low_;
  uint32_t length_high_;
  unsigned char block_[64];
  int index_;
  bool computed_;
  bool corrupted_;
};

}  // namespace util
