#pragma once

#include <string>

namespace sys {

// What the system's version query reports; the client maps it onto the name
// table it shares with the backend.
struct OsVersionInfo {
  bool is_nt = false;  // false when the query failed or the platform is not NT
  int major = 0;
  int minor = 0;
  std::wstring service_pack;
  int build = 0;
};

// The version query of this platform. Linux is not the NT platform, so the
// name table gives "WINDOWS_OLDEST"; the build is the kernel's patch level.
OsVersionInfo QueryOsVersion();

// The BIOS "system version" (the DMI product version), empty when unknown.
std::string GetBiosSystemVersion();

}  // namespace sys
