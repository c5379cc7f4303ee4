#pragma once

#include <string>
#include <vector>

namespace util {

// Narrow text is UTF-8 (the system code page here); wide text is UTF-32 in
// wchar_t. Bytes that are not valid UTF-8 become "?", as a character outside
// a code page would.
std::wstring ToWide(const std::string& narrow);
std::string ToNarrow(const std::wstring& wide);

// One element per piece between separators, in order; "a,,b" gives three.
std::vector<std::string> SplitText(const std::string& text, char separator);

// True for an IPv4 or IPv6 address literal ("10.0.0.1", "fd00::2").
bool IsAddressLiteral(const std::string& text);

}  // namespace util
