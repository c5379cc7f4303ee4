#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace util {

// Narrow text is UTF-8 (the system code page here); wide text is UTF-32 in
// wchar_t. Bytes that are not valid UTF-8 become "?", as a character outside
// a code page would.
//
// Inside the process text is UTF-8: the catalogue, the controller, the
// engines and their configuration never hold wide text. The wide form stays
// only where an interface is fixed in it, and the conversion happens there,
// once: the language table (GetLangString), the settings' language code, the
// data directory and its file names, the executable's paths and version and
// the OS name (util/sysinfo.h), the crash module's calls, the connected
// page's time and speed texts, and the task names.
std::wstring ToWide(const std::string& narrow);
std::string ToNarrow(const std::wstring& wide);

// One element per piece between separators, in order; "a,,b" gives three.
std::vector<std::string> SplitText(const std::string& text, char separator);

// Every byte that is neither a letter nor a digit of ASCII nor one of
// |keep| as "%XX" (upper-case hexadecimal).
std::string PercentEncode(const std::string& text, std::string_view keep);

// The whole file; empty when it cannot be read.
std::string ReadFileText(const std::string& path);

}  // namespace util
