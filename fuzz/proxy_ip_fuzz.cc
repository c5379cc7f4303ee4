// The proxy-IP list reader and the public-IP answer reader on arbitrary text.
#include <cstdint>
#include <string>

#include "app/thread/proxy_ip_task.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseProxyIpList(text);
  ParsePublicIp(text);
  return 0;
}
