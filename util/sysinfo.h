#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace util {

// What the system's version query reports; the client maps it onto the name
// table it shares with the backend.
struct OsVersionInfo {
  bool is_nt = false;  // false when the query failed or the platform is not NT
  int major = 0;
  int minor = 0;
  std::wstring service_pack;
  int build = 0;
};

std::wstring OsVersionNameFrom(const OsVersionInfo& info);
// |current_version| and |version_number| are the two registry texts (empty
// when missing).
int OsFamilyCodeFrom(const std::wstring& current_version, const std::wstring& version_number);
// 16 scaled by max(dpi, max(applied_dpi, 96)) / 96, rounded.
int SmallIconSizeFor(int screen_dpi, int applied_dpi);
// true for the x64 and Itanium architectures, as `uname -m` names them.
bool Is64BitArchitecture(const std::string& machine);

// Read from the machine (platform/sys/system_info.cc):
std::wstring GetOsVersionName();  // cached
std::wstring GetOsVersionWithBuild();
int GetOsFamilyCode();
bool GetFileVersionText(const std::string& path, std::wstring* version);
std::wstring GetOwnVersionText();  // cached
std::string GetSystemLanguage();
std::string GetSystemCountry();
// Computed here:
std::wstring GetModulePath();
std::wstring GetExecutableDirectory();
std::wstring GetExecutableStem();
// This installation's programs (Driver32/vpncore, core/, the tunnel device
// installer): beside the executable in a build or demo tree, else the
// installed /usr/libexec/corvexvpn.
std::string GetProgramDirectory();
// Its shipped data (lang.lang): the executable's "data" folder, else the
// installed /usr/share/corvexvpn.
std::string GetSharedDataDirectory();
// The executable's folder when the whole installation lies in it (a build
// or demo tree, where the client may keep its files beside itself); empty
// for the installed client.
std::string GetSelfContainedDirectory();
bool Is64BitWindows();
int GetSmallIconSize();
// The window layer reports the display's horizontal dots per inch here.
void SetScreenDpi(int dpi);

// Path helpers on either separator, as the installation paths use.
std::wstring DirectoryOf(const std::wstring& path);
std::wstring StemOf(const std::wstring& path);

std::string FormatLocalTime(int64_t epoch_ms);
std::string GetEpochMillisText();
struct Duration {
  int64_t days, hours, minutes, seconds;
};
Duration SplitDuration(int64_t later_ms, int64_t earlier_ms);
std::wstring FormatDate(int64_t epoch_ms);

// Each line followed by a line end, into a new file (replacing an old one).
void WriteLines(const std::vector<std::wstring>& lines, const std::string& path);

}  // namespace util
