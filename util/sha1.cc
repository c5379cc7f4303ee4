#include "util/sha1.h"

#include <algorithm>
#include <cstring>

namespace util {
namespace {
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
}  // namespace

void SHA1::Reset() {
  h_[0] = 0x67452301;
  h_[1] = 0xefcdab89;
  h_[2] = 0x98badcfe;
  h_[3] = 0x10325476;
  h_[4] = 0xc3d2e1f0;
  length_low_ = length_high_ = 0;
  index_ = 0;
  computed_ = corrupted_ = false;
}

void SHA1::Input(const unsigned char* bytes, unsigned length) {
  if (computed_ || corrupted_) {
    corrupted_ = true;
    return;
  }
  uint64_t total = (uint64_t(length_high_) << 32 | length_low_);
  uint64_t added = uint64_t(length) * 8;
  if (total + added < total) {  // past 2^64 bits
    corrupted_ = true;
    return;
  }
  total += added;
  length_low_ = static_cast<uint32_t>(total);
  length_high_ = static_cast<uint32_t>(total >> 32);
  while (length > 0) {
    unsigned take = std::min<unsigned>(length, 64 - index_);
    std::memcpy(block_ + index_, bytes, take);
    index_ += static_cast<int>(take);
    bytes += take;
    length -= take;
    if (index_ == 64) ProcessBlock();
  }
}

bool SHA1::Result(uint32_t digest[5]) {
  if (corrupted_) return false;
  if (!computed_) {
    Pad();
    computed_ = true;
  }
  for (int i = 0; i < 5; ++i) digest[i] = h_[i];
  return true;
}

void SHA1::ProcessBlock() {
  static const uint32_t K[4] = {0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xca62c1d6};
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = uint32_t(block_[t * 4]) << 24 | uint32_t(block_[t * 4 + 1]) << 16 |
           uint32_t(block_[t * 4 + 2]) << 8 | uint32_t(block_[t * 4 + 3]);
  }
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f;
    if (t < 20) f = (b & c) | (~b & d);
    else if (t < 40) f = b ^ c ^ d;
    else if (t < 60) f = (b & c) | (b & d) | (c & d);
    else f = b ^ c ^ d;
    uint32_t temp = Rotl(a, 5) + f + e + w[t] + K[t / 20];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
  index_ = 0;
}

void SHA1::Pad() {
  block_[index_++] = 0x80;
  if (index_ > 56) {
    while (index_ < 64) block_[index_++] = 0;
    ProcessBlock();
  }
  while (index_ < 56) block_[index_++] = 0;
  for (int i = 0; i < 4; ++i) {
    block_[56 + i] = static_cast<unsigned char>(length_high_ >> (24 - 8 * i));
    block_[60 + i] = static_cast<unsigned char>(length_low_ >> (24 - 8 * i));
  }
  ProcessBlock();
}

}  // namespace util
