// The packet filter table read back from the network record (or a helper
// request) on arbitrary JSON: what it reads writes and reads back the same,
// and its rules carry nothing but their own words (no second statement, no
// quote out of a name).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/sys/packet_filter_rules.h"
#include "util/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json::Value value;
  if (!ParseJsonText(std::string(reinterpret_cast<const char*>(data), size), &value, /*allow_comments=*/false)) {
    return 0;
  }
  const sys::FilterTable table = sys::FilterTableFromJson(value);
  if (!(sys::FilterTableFromJson(sys::ToJson(table)) == table)) abort();
  std::istringstream script(sys::FilterScript(table));
  for (std::string line; std::getline(script, line);) {
    const bool header = line.find("type filter hook") != std::string::npos;
    if (!header && line.find(';') != std::string::npos) abort();
    if (std::count(line.begin(), line.end(), '"') % 2 != 0) abort();
  }
  return 0;
}
