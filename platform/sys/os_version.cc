/*
 * Reads the kernel's release through uname and the product version from sysfs.
 */
#include "platform/sys/os_version.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>

namespace sys {

OsVersionInfo QueryOsVersion() {
  OsVersionInfo info;
  utsname u{};
  if (uname(&u) == 0) {
    // "6.8.0-45-generic" gives 6, 8 and 0; a number that sscanf does not reach keeps its initial
    // value.
    std::sscanf(u.release, "%d.%d.%d", &info.major, &info.minor, &info.build);
  }
  return info;
}

std::string GetBiosSystemVersion() {
  std::ifstream in("/sys/class/dmi/id/product_version");
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
  return line;
}

}  // namespace sys
