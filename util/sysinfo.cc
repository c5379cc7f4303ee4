/*
 * Maps OS version data to fixed names and codes, finds the installation's folders, sizes small
 * icons and formats times. The mappings take their inputs as arguments, and thin wrappers such as
 * GetOsFamilyCode, Is64BitWindows and GetSmallIconSize feed them from the machine or with
 * constants. The folder functions start from the /proc/self/exe link and probe for a marker file
 * before choosing a place. The functions share one changing value, the DPI that SetScreenDpi
 * stores and GetSmallIconSize reads.
 */
#include "util/sysinfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cwctype>
#include <fstream>
#include <mutex>

#include "util/text.h"

#ifndef CORVEX_VERSION
#error "the build defines CORVEX_VERSION"
#endif

// The executable's version resource: a section that GetFileVersionText finds
// in any of our binaries.
__attribute__((section("corvex_version"), used)) static const char kVersionResource[] = CORVEX_VERSION;

namespace util {
namespace {

bool EqualsNoCase(const std::wstring& a, const std::wstring& b) {
  // The size check also keeps b[i] within range in the loop below.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// Zero until SetScreenDpi is called, which SmallIconSizeFor raises to 96. Atomic, so one thread
// may set it while another reads it.
std::atomic<int> g_screen_dpi{0};

}  // namespace

// The service pack text counts only for 5.1 and 6.0. One that matches no listed pack, empty
// included, gives the NO_SP name: 5.1 with "service pack 2" is WINDOWS_XP_SP_2, with "Service Pack
// 4" WINDOWS_XP_NO_SP.
std::wstring OsVersionNameFrom(const OsVersionInfo& info) {
  if (!info.is_nt) return L"WINDOWS_OLDEST";
  const std::wstring& sp = info.service_pack;
  switch (info.major) {
    case 5:
      if (info.minor == 0) return L"WINDOWS_2000";
      if (info.minor == 1) {
        if (EqualsNoCase(sp, L"Service Pack 1")) return L"WINDOWS_XP_SP_1";
        if (EqualsNoCase(sp, L"Service Pack 2")) return L"WINDOWS_XP_SP_2";
        if (EqualsNoCase(sp, L"Service Pack 3")) return L"WINDOWS_XP_SP_3";
        return L"WINDOWS_XP_NO_SP";
      }
      if (info.minor == 2) return L"WINDOWS_2003";
      return L"WINDOWS_OLDEST";
    case 6:
      if (info.minor == 0) {
        if (EqualsNoCase(sp, L"Service Pack 1")) return L"WINDOWS_VISTA_SP_1";
        if (EqualsNoCase(sp, L"Service Pack 2")) return L"WINDOWS_VISTA_SP_2";
        return L"WINDOWS_VISTA_NO_SP";
      }
      if (info.minor == 1) return L"WINDOWS_7";
      if (info.minor == 2) return L"WINDOWS_8";
      // Version 6.3, for one, ends here and not at WINDOWS_8.
      return L"WINDOWS_LATEST";
    case 7:
      return L"WINDOWS_7";
    case 8:
      return L"WINDOWS_8";
    case 10:
      return L"WINDOWS_10";
    default:
      return info.major >= 11 ? L"WINDOWS_LATEST" : L"WINDOWS_OLDEST";
  }
}

// The first text decides whenever it is present, and an unlisted one such as "5.1" gives 5. The
// second is tested only for being empty; its content is not read.
int OsFamilyCodeFrom(const std::wstring& current_version, const std::wstring& version_number) {
  if (!current_version.empty()) {
    if (current_version == L"5.0") return 2;
    if (current_version == L"5.2") return 3;
    if (current_version == L"6.0") return 6;
    if (current_version == L"6.1") return 7;
    return 5;
  }
  return version_number.empty() ? 5 : 1;
}

int SmallIconSizeFor(int screen_dpi, int applied_dpi) {
  // The floor of 96 keeps the scale at 1 or more, so an unset DPI of 0 still gives 16. 120 dpi
  // gives 1.25 and 20; 100 dpi gives 16.67, rounded to 17.
  double scale = std::max(screen_dpi, std::max(applied_dpi, 96)) / 96.0;
  if (scale == 1.0) return 16;
  return static_cast<int>(std::lround(16 * scale));
}

bool Is64BitArchitecture(const std::string& machine) { return machine == "x86_64" || machine == "ia64"; }

int GetOsFamilyCode() {
  // Neither registry text has a counterpart on this platform.
  return OsFamilyCodeFrom(std::wstring(), std::wstring());
}

std::wstring GetModulePath() {
  char buf[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::wstring();
  return ToWide(std::string(buf, static_cast<size_t>(n)));
}

// The separator is dropped too, so "/a/b" gives "/a", while a bare name or a file directly under
// the root gives an empty text.
std::wstring DirectoryOf(const std::wstring& path) {
  size_t pos = path.find_last_of(L"\\/");
  return pos == std::wstring::npos ? std::wstring() : path.substr(0, pos);
}

std::wstring StemOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  // Searched only after the folder is cut off, so a dot in a folder name does not count:
  // "/a.b/c.tar.gz" gives "c.tar".
  size_t dot = name.rfind(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

std::wstring GetExecutableDirectory() { return DirectoryOf(GetModulePath()); }
std::wstring GetExecutableStem() { return StemOf(GetModulePath()); }

namespace {
constexpr char kInstalledPrograms[] = "/usr/libexec/corvexvpn";
constexpr char kInstalledData[] = "/usr/share/corvexvpn";
}  // namespace

// Driver32 marks the right folder. The executable's own folder is tried first and is also the
// answer when neither place has the marker, so the result does not prove that Driver32 exists.
std::string GetProgramDirectory() {
  const std::string beside = ToNarrow(GetExecutableDirectory());
  if (access((beside + "/Driver32").c_str(), F_OK) == 0) return beside;
  return access((std::string(kInstalledPrograms) + "/Driver32").c_str(), F_OK) == 0 ? kInstalledPrograms : beside;
}

std::string GetSelfContainedDirectory() {
  const std::string beside = ToNarrow(GetExecutableDirectory());
  return GetProgramDirectory() == beside ? beside : std::string();
}

std::string GetSharedDataDirectory() {
  const std::string beside = ToNarrow(GetExecutableDirectory()) + "/data";
  if (access((beside + "/lang.lang").c_str(), F_OK) == 0) return beside;
  return access((std::string(kInstalledData) + "/lang.lang").c_str(), F_OK) == 0 ? kInstalledData : beside;
}

bool Is64BitWindows() {
  utsname u{};
  return uname(&u) == 0 && Is64BitArchitecture(u.machine);
}

void SetScreenDpi(int dpi) { g_screen_dpi = dpi; }

int GetSmallIconSize() {
  // The display scaling is the only input here; without a display, 96 dpi.
  return SmallIconSizeFor(g_screen_dpi.load(), 96);
}

std::string FormatLocalTime(int64_t epoch_ms) {
  std::time_t secs = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string GetEpochMillisText() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::to_string(int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
}

// Each time is cut to whole seconds before subtracting, so 1999 to 2000 ms counts as one second. A
// difference of 90061 s splits into 1 day, 25 - 24 = 1 hour, 1501 - 1500 = 1 minute and 1 second.
Duration SplitDuration(int64_t later_ms, int64_t earlier_ms) {
  int64_t s = later_ms / 1000 - earlier_ms / 1000;
  Duration d;
  d.days = s / 86400;
  d.hours = s / 3600 - d.days * 24;
  d.minutes = s / 60 - (s / 3600) * 60;
  d.seconds = s % 60;
  return d;
}

std::wstring FormatDate(int64_t epoch_ms) {
  static const wchar_t* kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                     L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
  std::time_t secs = static_cast<std::time_t>(epoch_ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_mon counts from 0 and so indexes the table directly; the day is not padded, as in "Jan 5,
  // 2024".
  return std::wstring(kMonths[tm.tm_mon]) + L" " + std::to_wstring(tm.tm_mday) + L", " +
         std::to_wstring(tm.tm_year + 1900);
}

void WriteLines(const std::vector<std::wstring>& lines, const std::string& path) {
  // The caller gets no sign of a failed open; the lines are then dropped.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << ToNarrow(line) << '\n';
}

}  // namespace util
