/*
 * Converts between UTF-8 and wide text, and splits, percent-encodes and loads narrow text. The two
 * converters replace what they cannot represent with "?" and carry on, so neither reports an
 * error.
 */
#include "util/text.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace util {

std::wstring ToWide(const std::string& narrow) {
  std::wstring out;
  out.reserve(narrow.size());
  const auto* s = reinterpret_cast<const uint8_t*>(narrow.data());
  const size_t n = narrow.size();
  for (size_t i = 0; i < n;) {
    uint8_t c = s[i];
    // Number of continuation bytes the lead byte announces; -1 for a byte that cannot start a
    // character.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra == 0) {
      out += static_cast<wchar_t>(c);
      ++i;
      continue;
    }
    if (extra < 0) {
      out += L'?';
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload bits: C3 A9 starts with 3, then 3 << 6 | 0x29 gives
    // U+00E9.
    uint32_t cp = c & (0x3f >> extra);
    bool ok = i + extra < n;
    for (int k = 1; ok && k <= extra; ++k) {
      uint8_t cc = s[i + k];
      if ((cc & 0xc0) != 0x80)
        ok = false;
      else
        cp = cp << 6 | (cc & 0x3f);
    }
    // Smallest code point for each length; a lower one is an overlong form, as C0 80 is for zero,
    // and is rejected.
    static const uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      out += L'?';
      // Skips just the lead byte, so a valid character after a broken sequence survives: C3 41
      // gives "?A".
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(cp);
    i += extra + 1;
  }
  return out;
}

std::string ToNarrow(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t wc : wide) {
    uint32_t cp = static_cast<uint32_t>(wc);
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) {
      out += '?';
    } else if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xc0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xe0 | cp >> 12);
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | cp >> 18);
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (cp & 0x3f));
    }
  }
  return out;
}

std::vector<std::string> SplitText(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(separator, start);
    // At the last piece pos is npos and substr stops at the end of the text. An empty text thus
    // gives one empty piece, and "a," gives "a" and an empty one.
    pieces.push_back(text.substr(start, pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return pieces;
}

std::string PercentEncode(const std::string& text, std::string_view keep) {
  std::string out;
  // Unsigned, so bytes from 0x80 up print as two digits: C3 becomes "%C3". A zero byte is encoded
  // even if |keep| holds one.
  for (const unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (plain || (c && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace util
