#pragma once

#include <string>

#include "util/sysinfo.h"

namespace sys {

using util::OsVersionInfo;

// The version query of this platform. Linux is not the NT platform, so the
// name table gives "WINDOWS_OLDEST"; the build is the kernel's patch level.
OsVersionInfo QueryOsVersion();

// The BIOS "system version" (the DMI product version), empty when unknown.
std::string GetBiosSystemVersion();

}  // namespace sys
