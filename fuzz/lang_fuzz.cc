// The language file reader on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/lang.h"

// One table serves the three codes in turn, so a failed read must leave it empty even after an
// earlier one filled it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  LangTable table;
  for (const char* code : {"en", "ru", ""}) {
    if (!ReadLangBytes(bytes, code, &table) && !table.empty()) abort();
  }
  ListLangCodes(bytes);
  return 0;
}
