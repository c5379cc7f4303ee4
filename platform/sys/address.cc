#include "platform/sys/address.h"

#include <arpa/inet.h>

namespace sys {

bool IsAddressLiteral(const std::string& text) {
  // inet_pton reads up to the first zero byte: one inside is refused here.
  if (text.find('\0') != std::string::npos) return false;
  in6_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1 || inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

}  // namespace sys
