/*
 * Turns raw serial data into readable text and a source text into the identifier's hex digits. The
 * two serial decoders work on separate input forms, and MachineIdFromSource hashes the text it is
 * handed. None of them keeps state between calls.
 */
#include "util/device_identity.h"

#include <cctype>
#include <cstring>

#include "util/md5.h"

namespace util {
namespace {

// Source bytes past this length do not affect the identifier.
constexpr size_t kHashedCapacity = 259;

}  // namespace

std::string ExtractIdentifySerial(const uint16_t words[256]) {
  char serial[21] = {};
  for (int i = 0; i < 10; ++i) {
    serial[i * 2] = static_cast<char>(words[10 + i] >> 8);
    serial[i * 2 + 1] = static_cast<char>(words[10 + i] & 0xff);
  }
  // Position 0 is never cut, so an all-blank serial comes back as a single blank.
  for (int i = 19; i > 0 && serial[i] == ' '; --i) serial[i] = 0;
  return std::string(serial);
}

// Tries hex pairs first and falls back to a raw copy when a character is no hex digit or a pair
// gives an unprintable byte. "32413142" decodes to "2A1B" and, after the swap, becomes "A2B1".
std::string DecodeDescriptorSerial(const std::string& text) {
  char result[1000] = {};
  const char* s = text.c_str();
  bool hex_ok = true;
  size_t k = 0;
  for (size_t i = 0; s[i] && k < sizeof result - 1; ++i) {
    int c = std::tolower(static_cast<unsigned char>(s[i]));
    if (std::isspace(c)) c = '0';
    result[k] = static_cast<char>(static_cast<unsigned char>(result[k]) << 4);
    if (c >= '0' && c <= '9') {
      result[k] = static_cast<char>(result[k] + (c - '0'));
    } else if (c >= 'a' && c <= 'f') {
      result[k] = static_cast<char>(result[k] + (c - 'a' + 10));
    } else {
      hex_ok = false;
      break;
    }
    if (i % 2 == 1) {
      unsigned char done = static_cast<unsigned char>(result[k]);
      // A zero byte passes this test, and the strlen below then ends the text there.
      if (done != 0 && !std::isprint(done)) {
        hex_ok = false;
        break;
      }
      result[++k] = 0;
    }
  }
  if (hex_ok) {
    result[k] = 0;  // a dangling half byte is dropped
  } else {
    std::memset(result, 0, sizeof result);
    for (size_t i = 0; s[i] && i < sizeof result - 1; ++i) {
      if (!std::isprint(static_cast<unsigned char>(s[i]))) {
        // One unprintable character voids the raw copy as well, and the result is empty.
        std::memset(result, 0, sizeof result);
        break;
      }
      result[i] = s[i];
    }
  }
  const size_t length = std::strlen(result);
  for (size_t i = 0; i < length; i += 2) std::swap(result[i], result[i + 1]);
  return std::string(result);
}

std::string MachineIdFromSource(const std::string& source) {
  std::string text = source.empty() ? std::string("Mid2Failed") : source;
  text.resize(std::min(text.size(), kHashedCapacity));
  Md5Context ctx;
  ctx.Init();
  ctx.Update(text.data(), text.size());
  ctx.Final();
  ctx.Final();  // part of the identifier's definition
  return HexLower(ctx.digest, 16);
}

}  // namespace util
