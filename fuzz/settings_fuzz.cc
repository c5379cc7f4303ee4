// The settings file reader on arbitrary text; what loads must save and load
// back to the same values.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/app_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  AppSettings settings;
  if (!settings.LoadFromText(std::string(reinterpret_cast<const char*>(data), size))) return 0;
  AppSettings again;
  if (!again.LoadFromText(settings.ToText())) abort();
  if (again.lan != settings.lan || again.channel != settings.channel || again.log != settings.log ||
      again.protection != settings.protection || again.allow_lan != settings.allow_lan ||
      again.dns_servers != settings.dns_servers) {
    abort();
  }
  return 0;
}
