// The update feed reader on arbitrary text.
#include <cstdint>
#include <string>

#include "app/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ParseAppcast(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
