#pragma once

#include <string>

namespace sys {

// True for an IPv4 or IPv6 address literal ("10.0.0.1", "fd00::2") and
// nothing else: no name, no prefix, no blank, no zero byte.
bool IsAddressLiteral(const std::string& text);

}  // namespace sys
