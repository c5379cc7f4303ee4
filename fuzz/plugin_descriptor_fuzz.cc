// Plugin descriptors of V2Ray servers, and the configuration built from them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ov/v2ray_glue/v2ray_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const PluginDescriptor d = ParsePluginDescriptor(text);
  if (d.port < 0) abort();
  V2raySettings s;
  ApplyDescriptor(d, &s);
  std::string config, error;
  BuildV2rayConfig(s, &config, &error);  // may refuse, never throw
  return 0;
}
