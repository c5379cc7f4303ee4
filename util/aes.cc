/*
 * Implements AES-128 with lookup tables computed at compile time: the S-box comes from field
 * arithmetic, its inverse from the S-box, and kT merges both with column mixing. AesExpandKey must
 * fill an AesKey before a block function uses it, and writes the schedules for both directions.
 * The block functions treat the state as four big-endian column words, run nine table rounds and
 * end with a round that does not mix columns.
 */
#include "util/aes.h"

#include <array>

namespace util {
namespace {

// Doubles a value in the AES field; a bit lost at the top is folded back as 0x1b, so 0x80 becomes
// 0x1b.
constexpr uint8_t XTime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Shift-and-add product in the same field, with XOR as the addition: b = 3 gives a ^ XTime(a).
constexpr uint8_t GfMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr std::array<uint8_t, 256> MakeSbox() {
  // Inverses through powers of the generator 3: x = 3^k, so x^-1 = 3^(255-k).
  std::array<uint8_t, 256> exp{}, log{};
  uint8_t x = 1;
  for (int k = 0; k < 255; ++k) {
    exp[k] = x;
    log[x] = static_cast<uint8_t>(k);
    x = static_cast<uint8_t>(x ^ XTime(x));  // x * 3
  }
  std::array<uint8_t, 256> s{};
  for (int v = 0; v < 256; ++v) {
    // For v = 1 the logarithm is 0 and the exponent 255, which the modulo turns into 0, since exp
    // is filled only up to 254. Zero has no inverse and stays 0.
    uint8_t inv = v ? exp[(255 - log[v]) % 255] : 0;
    // The affine step: the inverse is XORed with its own left rotations by 1 to 4 bits, then with
    // 0x63. For v = 0 everything before that constant is 0, so s[0] is 0x63.
    uint8_t b = inv, r = inv;
    for (int i = 0; i < 4; ++i) {
      b = static_cast<uint8_t>((b << 1) | (b >> 7));
      r ^= b;
    }
    s[v] = r ^ 0x63;
  }
  return s;
}

constexpr std::array<uint8_t, 256> kSbox = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInvSbox() {
  std::array<uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) s[kSbox[x]] = static_cast<uint8_t>(x);
  return s;
}

constexpr std::array<uint8_t, 256> kInvSbox = MakeInvSbox();

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return uint32_t(b0) << 24 | uint32_t(b1) << 16 | uint32_t(b2) << 8 | b3;
}

// n must be 1 to 3: with 0 the left shift would be by 32 bits, which is undefined. MakeTables
// therefore handles row 0 itself.
constexpr uint32_t Ror8(uint32_t x, int n) { return (x >> (8 * n)) | (x << (32 - 8 * n)); }

// te[r] and td[r] give what a byte in row r adds to its output column, so one lookup does both the
// substitution and the column mixing.
struct Tables {
  uint32_t te[4][256];
  uint32_t td[4][256];
  uint32_t te4[256];  // last encryption round: S-box in every byte
  uint32_t td4[256];  // last decryption round
};

constexpr Tables MakeTables() {
  Tables t{};
  for (int x = 0; x < 256; ++x) {
    uint8_t s = kSbox[x];
    // For x = 0, s is 0x63, its double 0xc6 and its triple 0xa5, so te[0][0] is 0xc66363a5; the
    // other three rows are byte rotations of that word.
    uint32_t e = Word(GfMul(s, 2), s, s, GfMul(s, 3));
    uint8_t v = kInvSbox[x];
    uint32_t d = Word(GfMul(v, 14), GfMul(v, 9), GfMul(v, 13), GfMul(v, 11));
    for (int r = 0; r < 4; ++r) {
      t.te[r][x] = r ? Ror8(e, r) : e;
      t.td[r][x] = r ? Ror8(d, r) : d;
    }
    t.te4[x] = Word(s, s, s, s);
    t.td4[x] = Word(v, v, v, v);
  }
  return t;
}

constexpr Tables kT = MakeTables();

inline uint32_t Load(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }
inline void Store(uint8_t* p, uint32_t w) {
  p[0] = static_cast<uint8_t>(w >> 24);
  p[1] = static_cast<uint8_t>(w >> 16);
  p[2] = static_cast<uint8_t>(w >> 8);
  p[3] = static_cast<uint8_t>(w);
}

// InvMixColumns of one round-key word, through the tables.
inline uint32_t InvMix(uint32_t w) {
  // The td tables apply the inverse S-box first; passing each byte through kSbox cancels that and
  // leaves the column mixing alone.
  return kT.td[0][kSbox[w >> 24]] ^ kT.td[1][kSbox[(w >> 16) & 0xff]] ^ kT.td[2][kSbox[(w >> 8) & 0xff]] ^
         kT.td[3][kSbox[w & 0xff]];
}

}  // namespace

void AesExpandKey(const uint8_t key[16], AesKey* out) {
  static const uint32_t kRcon[10] = {0x01000000, 0x02000000, 0x04000000, 0x08000000, 0x10000000,
                                     0x20000000, 0x40000000, 0x80000000, 0x1b000000, 0x36000000};
  uint32_t* rk = out->enc;
  for (int i = 0; i < 4; ++i) rk[i] = Load(key + 4 * i);
  for (int i = 4; i < 44; ++i) {
    uint32_t temp = rk[i - 1];
    if (i % 4 == 0) {
      // Every fourth word is rotated left by one byte and substituted in one step: te4 acts as a
      // plain S-box and the masks put each byte in its new place. Word 4 takes kRcon[0], word 40
      // takes kRcon[9].
      temp = (kT.te4[(temp >> 16) & 0xff] & 0xff000000) ^ (kT.te4[(temp >> 8) & 0xff] & 0x00ff0000) ^
             (kT.te4[temp & 0xff] & 0x0000ff00) ^ (kT.te4[temp >> 24] & 0x000000ff) ^ kRcon[i / 4 - 1];
    }
    rk[i] = rk[i - 4] ^ temp;
  }
  // Equivalent inverse cipher: round keys in reverse round order, inner ones
  // passed through InvMixColumns.
  uint32_t* dk = out->dec;
  for (int round = 0; round <= 10; ++round) {
    for (int j = 0; j < 4; ++j) {
      // Decryption round 0 gets encryption words 40 to 43, round 10 gets words 0 to 3. These two
      // keys stay unmixed because no column mixing takes place where they are added.
      uint32_t w = rk[(10 - round) * 4 + j];
      dk[round * 4 + j] = (round == 0 || round == 10) ? w : InvMix(w);
    }
  }
}

// The whole input is loaded before anything is stored, so |in| and |out| may be the same buffer.
void AesEncryptBlock(const AesKey& key, const uint8_t in[16], uint8_t out[16]) {
  const uint32_t* rk = key.enc;
  uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1];
  uint32_t s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    // ShiftRows lies in the choice of words: column 0 takes its four bytes from s0, s1, s2 and s3.
    // The t values are needed because every new column reads all four old ones.
    uint32_t t0 =
        kT.te[0][s0 >> 24] ^ kT.te[1][(s1 >> 16) & 0xff] ^ kT.te[2][(s2 >> 8) & 0xff] ^ kT.te[3][s3 & 0xff] ^ rk[0];
    uint32_t t1 =
        kT.te[0][s1 >> 24] ^ kT.te[1][(s2 >> 16) & 0xff] ^ kT.te[2][(s3 >> 8) & 0xff] ^ kT.te[3][s0 & 0xff] ^ rk[1];
    uint32_t t2 =
        kT.te[0][s2 >> 24] ^ kT.te[1][(s3 >> 16) & 0xff] ^ kT.te[2][(s0 >> 8) & 0xff] ^ kT.te[3][s1 & 0xff] ^ rk[2];
    uint32_t t3 =
        kT.te[0][s3 >> 24] ^ kT.te[1][(s0 >> 16) & 0xff] ^ kT.te[2][(s1 >> 8) & 0xff] ^ kT.te[3][s2 & 0xff] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The final round only substitutes and shifts rows; each mask keeps the one byte that belongs to
  // its row.
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return (kT.te4[a >> 24] & 0xff000000) ^ (kT.te4[(b >> 16) & 0xff] & 0x00ff0000) ^
           (kT.te4[(c >> 8) & 0xff] & 0x0000ff00) ^ (kT.te4[d & 0xff] & 0x000000ff) ^ k;
  };
  Store(out, last(s0, s1, s2, s3, rk[0]));
  Store(out + 4, last(s1, s2, s3, s0, rk[1]));
  Store(out + 8, last(s2, s3, s0, s1, rk[2]));
  Store(out + 12, last(s3, s0, s1, s2, rk[3]));
}

// Mirrors encryption with the dec keys, read forward because AesExpandKey has already reversed
// them. Decrypting in place works, which AesDecryptFromBase64 relies on.
void AesDecryptBlock(const AesKey& key, const uint8_t in[16], uint8_t out[16]) {
  const uint32_t* rk = key.dec;
  uint32_t s0 = Load(in) ^ rk[0], s1 = Load(in + 4) ^ rk[1];
  uint32_t s2 = Load(in + 8) ^ rk[2], s3 = Load(in + 12) ^ rk[3];
  for (int round = 1; round < 10; ++round) {
    rk += 4;
    // Rows shift the other way here, so column 0 draws on s0, s3, s2 and s1.
    uint32_t t0 =
        kT.td[0][s0 >> 24] ^ kT.td[1][(s3 >> 16) & 0xff] ^ kT.td[2][(s2 >> 8) & 0xff] ^ kT.td[3][s1 & 0xff] ^ rk[0];
    uint32_t t1 =
        kT.td[0][s1 >> 24] ^ kT.td[1][(s0 >> 16) & 0xff] ^ kT.td[2][(s3 >> 8) & 0xff] ^ kT.td[3][s2 & 0xff] ^ rk[1];
    uint32_t t2 =
        kT.td[0][s2 >> 24] ^ kT.td[1][(s1 >> 16) & 0xff] ^ kT.td[2][(s0 >> 8) & 0xff] ^ kT.td[3][s3 & 0xff] ^ rk[2];
    uint32_t t3 =
        kT.td[0][s3 >> 24] ^ kT.td[1][(s2 >> 16) & 0xff] ^ kT.td[2][(s1 >> 8) & 0xff] ^ kT.td[3][s0 & 0xff] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return (kT.td4[a >> 24] & 0xff000000) ^ (kT.td4[(b >> 16) & 0xff] & 0x00ff0000) ^
           (kT.td4[(c >> 8) & 0xff] & 0x0000ff00) ^ (kT.td4[d & 0xff] & 0x000000ff) ^ k;
  };
  Store(out, last(s0, s3, s2, s1, rk[0]));
  Store(out + 4, last(s1, s0, s3, s2, rk[1]));
  Store(out + 8, last(s2, s1, s0, s3, rk[2]));
  Store(out + 12, last(s3, s2, s1, s0, rk[3]));
}

}  // namespace util
