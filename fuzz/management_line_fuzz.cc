// The management conversation reader on arbitrary lines.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ov/openvpn/management_line.h"
#include "platform/sys/resolver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ov::ManagementState state;
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    ov::ManagementActions a = ov::OnManagementLine(line, &state, "user", "pass");
    for (const auto& c : a.commands) {
      if (c.text.find('\n') != std::string::npos) abort();  // never a second command in one
    }
    if (a.hold_seconds && (*a.hold_seconds < 0 || *a.hold_seconds > 3600)) abort();
    if (a.tunnel_up) {
      // What the server pushed reaches the resolver file only as name
      // servers and search domains, one directive per line.
      std::string file = sys::ResolvConfText(state.network.dns);
      size_t at = 0;
      while (at < file.size()) {
        const size_t nl = file.find('\n', at);
        const std::string l = file.substr(at, nl - at);
        if (l.rfind("#", 0) != 0 && l.rfind("nameserver ", 0) != 0 && l.rfind("search ", 0) != 0) abort();
        if (l.find('\r') != std::string::npos) abort();
        at = nl == std::string::npos ? file.size() : nl + 1;
      }
      for (const auto& server : state.network.dns.servers) {
        if (!sys::IsAddressLiteral(server)) abort();
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return 0;
}
