// The system information that is read from this machine: declared with the
// rest in util/sysinfo.h, defined here beside the probes it reads.
#include <cstdio>

#include "platform/sys/elf_version.h"
#include "platform/sys/locale.h"
#include "platform/sys/os_version.h"
#include "util/sysinfo.h"
#include "util/text.h"

namespace util {

std::wstring GetOsVersionName() {
  // Queried once on the first call; later calls return the kept name.
  static const std::wstring name = OsVersionNameFrom(sys::QueryOsVersion());
  return name;
}

std::wstring GetOsVersionWithBuild() {
  return GetOsVersionName() + L" " + std::to_wstring(sys::QueryOsVersion().build);
}

bool GetFileVersionText(const std::string& path, std::wstring* version) {
  std::string resource;
  // |version| is set only when the section was read and four numbers were found; on false it keeps
  // what the caller had in it.
  if (!sys::ReadElfSection(path, "corvex_version", 16383, &resource)) return false;
  int a, b, c, d;
  if (std::sscanf(resource.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return false;
  *version = std::to_wstring(a) + L"." + std::to_wstring(b) + L"." + std::to_wstring(c) + L"." + std::to_wstring(d);
  return true;
}

std::wstring GetOwnVersionText() {
  // Read once for the life of the process; a failed read is kept too, as an empty text.
  static const std::wstring text = [] {
    std::wstring v;
    GetFileVersionText(ToNarrow(GetModulePath()), &v);
    return v;
  }();
  return text;
}

std::string GetSystemLanguage() { return sys::GetLocaleInfo().language; }
std::string GetSystemCountry() { return sys::GetLocaleInfo().country; }

}  // namespace util
