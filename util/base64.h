#pragma once

#include <optional>
#include <string>

namespace util {

// RFC 4648 standard alphabet with "=" padding. Empty input gives nothing.
std::optional<std::string> Base64Encode(const void* data, size_t length);

// Rejects an empty text, a length that is not a multiple of 4, a character
// outside the alphabet, and "=" anywhere but the last two positions.
std::optional<std::string> Base64Decode(const std::string& text);

}  // namespace util
