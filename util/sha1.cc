/*
 * Computes SHA-1 over a message given in pieces. Reset starts a message, Input gathers partial
 * blocks in block_ and hands full ones to ProcessBlock, which folds them into h_, and Result pads
 * once and copies the digest out. Input after Result, or beyond the length limit, marks the object
 * corrupted until the next Reset.
 */
#include "util/sha1.h"

#include <algorithm>
#include <bit>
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
  // Once Result has run, h_ includes the padding and the message cannot be extended. Even a call
  // with length 0 then marks the object corrupted.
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
    if (index_ == 0 && length >= 64) {
      ProcessBlock(bytes);  // straight from the input: no copy
      bytes += 64;
      length -= 64;
      continue;
    }
    // With 10 bytes waiting, an input of 100 first gives 54 to complete the block and leaves 46
    // waiting.
    unsigned take = std::min<unsigned>(length, 64 - index_);
    std::memcpy(block_ + index_, bytes, take);
    index_ += static_cast<int>(take);
    bytes += take;
    length -= take;
    if (index_ == 64) {
      ProcessBlock(block_);
      index_ = 0;
    }
  }
}

bool SHA1::Result(uint32_t digest[5]) {
  if (corrupted_) return false;
  // Padding again would change h_, so later calls return the digest already there.
  if (!computed_) {
    Pad();
    computed_ = true;
  }
  for (int i = 0; i < 5; ++i) digest[i] = h_[i];
  return true;
}

// Rounds are unrolled with the five working words renamed instead of moved,
// and the message schedule kept in a rolling window of 16 words.
#define SHA1_W(t) (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// One round changes only e and b; the next round passes the names shifted by one place, so no
// values move.
#define SHA1_R(a, b, c, d, e, f, k, wt) \
  e += Rotl(a, 5) + (f) + (k) + (wt);   \
  b = Rotl(b, 30)
// Takes the bits of c where b is 1 and those of d where b is 0.
#define SHA1_F1(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_F2(b, c, d) (b ^ c ^ d)
// The majority of the three bits. The two terms never share a set bit, so the addition carries
// nothing and acts as an OR.
#define SHA1_F3(b, c, d) ((b & c) + (d & (b ^ c)))
// After five rounds the names are back in their first positions, so these groups can follow one
// another.
#define SHA1_FIVE(F, K, t, W)                     \
  SHA1_R(a, b, c, d, e, F(b, c, d), K, W(t));     \
  SHA1_R(e, a, b, c, d, F(a, b, c), K, W(t + 1)); \
  SHA1_R(d, e, a, b, c, F(e, a, b), K, W(t + 2)); \
  SHA1_R(c, d, e, a, b, F(d, e, a), K, W(t + 3)); \
  SHA1_R(b, c, d, e, a, F(c, d, e), K, W(t + 4))
#define SHA1_LOAD(t) w[t]

void SHA1::ProcessBlock(const unsigned char* block) {
  uint32_t w[16];
  std::memcpy(w, block, sizeof w);
  if constexpr (std::endian::native == std::endian::little) {
    for (uint32_t& word : w) word = __builtin_bswap32(word);  // the words are big-endian
  }
  uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4];
  SHA1_FIVE(SHA1_F1, 0x5a827999, 0, SHA1_LOAD);
  SHA1_FIVE(SHA1_F1, 0x5a827999, 5, SHA1_LOAD);
  SHA1_FIVE(SHA1_F1, 0x5a827999, 10, SHA1_LOAD);
  // This group is written out because the word source changes inside it. Round 15 uses the last
  // loaded word; from 16 on SHA1_W overwrites the window, so SHA1_W(16) replaces w[0] using w[13],
  // w[8], w[2] and w[0].
  SHA1_R(a, b, c, d, e, SHA1_F1(b, c, d), 0x5a827999, w[15]);
  SHA1_R(e, a, b, c, d, SHA1_F1(a, b, c), 0x5a827999, SHA1_W(16));
  SHA1_R(d, e, a, b, c, SHA1_F1(e, a, b), 0x5a827999, SHA1_W(17));
  SHA1_R(c, d, e, a, b, SHA1_F1(d, e, a), 0x5a827999, SHA1_W(18));
  SHA1_R(b, c, d, e, a, SHA1_F1(c, d, e), 0x5a827999, SHA1_W(19));
  SHA1_FIVE(SHA1_F2, 0x6ed9eba1, 20, SHA1_W);
  SHA1_FIVE(SHA1_F2, 0x6ed9eba1, 25, SHA1_W);
  SHA1_FIVE(SHA1_F2, 0x6ed9eba1, 30, SHA1_W);
  SHA1_FIVE(SHA1_F2, 0x6ed9eba1, 35, SHA1_W);
  SHA1_FIVE(SHA1_F3, 0x8f1bbcdc, 40, SHA1_W);
  SHA1_FIVE(SHA1_F3, 0x8f1bbcdc, 45, SHA1_W);
  SHA1_FIVE(SHA1_F3, 0x8f1bbcdc, 50, SHA1_W);
  SHA1_FIVE(SHA1_F3, 0x8f1bbcdc, 55, SHA1_W);
  SHA1_FIVE(SHA1_F2, 0xca62c1d6, 60, SHA1_W);
  SHA1_FIVE(SHA1_F2, 0xca62c1d6, 65, SHA1_W);
  SHA1_FIVE(SHA1_F2, 0xca62c1d6, 70, SHA1_W);
  SHA1_FIVE(SHA1_F2, 0xca62c1d6, 75, SHA1_W);
  h_[0] += a;
  h_[1] += b;
  h_[2] += c;
  h_[3] += d;
  h_[4] += e;
}

#undef SHA1_W
#undef SHA1_R
#undef SHA1_F1
#undef SHA1_F2
#undef SHA1_F3
#undef SHA1_FIVE
#undef SHA1_LOAD

void SHA1::Pad() {
  // Input empties a full block at once, so there is room for this marker byte.
  block_[index_++] = 0x80;
  // The last 8 bytes are kept for the length. With 55 bytes waiting the marker brings index_ to 56
  // and one block is enough; with 56 it reaches 57 and a second block is needed.
  if (index_ > 56) {
    while (index_ < 64) block_[index_++] = 0;
    ProcessBlock(block_);
    index_ = 0;
  }
  while (index_ < 56) block_[index_++] = 0;
  // The message length in bits, high word first and each word big-endian.
  for (int i = 0; i < 4; ++i) {
    block_[56 + i] = static_cast<unsigned char>(length_high_ >> (24 - 8 * i));
    block_[60 + i] = static_cast<unsigned char>(length_low_ >> (24 - 8 * i));
  }
  ProcessBlock(block_);
  index_ = 0;
}

}  // namespace util
