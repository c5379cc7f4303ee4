// The activation answer reader on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/thread/account_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AccountRecord record;
  record.user_id = 7;
  if (!ParseAccountRecord(std::string(reinterpret_cast<const char*>(data), size), &record) && record.user_id != 7) {
    abort();  // a rejected answer takes nothing
  }
  return 0;
}
