// The configuration directive check on arbitrary profiles.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ov/openvpn/ovpn_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const auto words = ov::SplitOptionLine(text.substr(start, end - start));
    if (words && words->size() > 16) abort();
    start = end;
  }
  if (ov::CheckConfigText(text)) return 0;
  // Whatever passes is read by the engine line for line as it was checked.
  start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - start > ov::kMaxOptionLineBytes) abort();
    start = end;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\0' || c == '\v' || c == '\f' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) abort();
  }
  return 0;
}
