// The deployment settings reader on arbitrary JSON text.
#include <cstdint>
#include <string>

#include "app/deploy_settings.h"
#include "platform/base/logging.h"

// Merges arbitrary text over the default settings and checks no result, so a finding here is a
// crash or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static's initializer runs once per process, not once per input.
  static bool quiet = (logging::SetMinLogLevel(logging::LOG_ERROR), true);
  (void)quiet;
  DeploySettings settings = DeploySettings::Defaults();
  settings.MergeJson(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
