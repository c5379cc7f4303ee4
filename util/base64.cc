/*
 * Converts between bytes and Base64 text through tables built at compile time. Encoding looks up
 * two characters for each 12 bits; Base64Encode only sizes the string and leaves the work to
 * Base64EncodeTo. Decoding checks the length and padding first, then validates the characters in
 * the same pass that converts them.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace util {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 for characters outside the alphabet; "=" maps to 0 so that it decodes
// like the zero bits it stands for.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  t['='] = 0;
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

// Two output characters per 12 input bits.
constexpr std::array<uint16_t, 4096> MakePairTable() {
  std::array<uint16_t, 4096> t{};
  for (int v = 0; v < 4096; ++v) {
    // The first character sits in the low byte and the second in the high byte; Base64EncodeTo
    // takes them apart by shifts, so the byte order of the machine does not matter.
    t[v] =
        static_cast<uint16_t>(static_cast<uint8_t>(kAlphabet[v >> 6]) | static_cast<uint8_t>(kAlphabet[v & 63]) << 8);
  }
  return t;
}
constexpr std::array<uint16_t, 4096> kPairs = MakePairTable();

}  // namespace

std::optional<std::string> Base64Encode(const void* data, size_t length) {
  if (length == 0) return std::nullopt;
  std::string out;
  out.resize(Base64Length(length));
  Base64EncodeTo(data, length, out.data());
  return out;
}

void Base64EncodeTo(const void* data, size_t length, char* o) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  size_t i = 0;
  // Written as i + 2 < length because length - 2 would wrap around for lengths below 2.
  for (; i + 2 < length; i += 3) {
    uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
    const uint16_t hi = kPairs[v >> 12], lo = kPairs[v & 4095];
    o[0] = static_cast<char>(hi & 0xff);
    o[1] = static_cast<char>(hi >> 8);
    o[2] = static_cast<char>(lo & 0xff);
    o[3] = static_cast<char>(lo >> 8);
    o += 4;
  }
  // One or two bytes remain, and the missing bits count as zero: the byte 0x4d becomes "TQ==", the
  // bytes 0x4d 0x61 become "TWE=".
  if (i < length) {
    uint32_t v = uint32_t(in[i]) << 16 | (i + 1 < length ? uint32_t(in[i + 1]) << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 63];
    *o++ = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

std::optional<std::string> Base64Decode(const std::string& text) {
  const size_t n = text.size();
  if (n == 0 || n % 4 != 0) return std::nullopt;
  // n is at least 4 after the check above, so n - 2 cannot wrap.
  if (std::memchr(text.data(), '=', n - 2)) return std::nullopt;  // "=" only in the last two places
  size_t pad = text[n - 1] != '=' ? 0 : (text[n - 2] == '=' ? 2 : 1);
  std::string out;
  out.resize(3 * (n / 4));
  char* o = out.data();
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t i = 0; i < n; i += 4) {
    // One pass: a character outside the alphabet looks up as -1, which
    // makes the OR of the four negative.
    const int32_t a = kDecode[t[i]], b = kDecode[t[i + 1]], c = kDecode[t[i + 2]], d = kDecode[t[i + 3]];
    if ((a | b | c | d) < 0) return std::nullopt;
    const uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
    *o++ = static_cast<char>(v >> 16);
    *o++ = static_cast<char>(v >> 8);
    *o++ = static_cast<char>(v);
  }
  // The loop writes three bytes for each group, padding included; this cuts off the surplus.
  // "TQ==" writes 3 bytes and keeps 1.
  out.resize(3 * (n / 4) - pad);
  return out;
}

}  // namespace util
