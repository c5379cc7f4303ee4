// The disk-serial decoders on arbitrary device answers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/device_identity.h"

// Gives the same bytes to both decoders and aborts on a serial longer than 999 or 20 characters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (util::DecodeDescriptorSerial(text).size() > 999) abort();
  uint16_t words[256] = {};
  // Input past 512 bytes is cut; shorter input leaves zeros behind it.
  std::memcpy(words, data, size < sizeof words ? size : sizeof words);
  if (util::ExtractIdentifySerial(words).size() > 20) abort();
  return 0;
}
