#pragma once

#include <optional>
#include <string>

namespace util {

// RFC 4648 standard alphabet with "=" padding. Empty input gives nothing.
std::optional<std::string> Base64Encode(const void* data, size_t length);

// The same text written at |out|, which holds Base64Length(length)
// characters; for callers that encode piece by piece (pieces of a multiple
// of 3 bytes join without padding).
inline constexpr size_t Base64Length(size_t length) { return (length + 2) / 3 * 4; }
void Base64EncodeTo(const void* data, size_t length, char* out);

// Rejects an empty text, a length that is not a multiple of 4, a character
// outside the alphabet, and "=" anywhere but the last two positions.
std::optional<std::string> Base64Decode(const std::string& text);

}  // namespace util
