/*
 * Checks what the util and sys helpers report about the system: version names, paths, the version
 * text stored in a binary, times, locales, line files and ticks. Most tests feed fixed inputs to
 * functions that take the facts as arguments, so the expected values hold on any host. The others
 * ask the running system and so need a Linux host, a C compiler and a test binary that carries its
 * own version section. Files are written only in a scoped temporary folder.
 */
#include "util/sysinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/sys/elf_version.h"
#include "platform/sys/locale.h"
#include "platform/sys/ticks.h"
#include "tests/test_support/temp_dir.h"
#include "util/text.h"

namespace {

// The service pack text counts only as a whole and in any letter case: "service pack 2" gives the
// SP_2 name, while "Service Pack 3a" falls back to NO_SP. Unlisted versions fall to a neighbour or
// an end: 7.9 gives WINDOWS_7, 9.0 WINDOWS_OLDEST and 11.0 WINDOWS_LATEST.
TEST(OsVersionName, MappingTable) {
  struct Case {
    bool nt;
    int major, minor;
    const wchar_t* sp;
    const wchar_t* name;
  } cases[] = {
      {false, 10, 0, L"", L"WINDOWS_OLDEST"},
      {true, 4, 0, L"", L"WINDOWS_OLDEST"},
      {true, 5, 0, L"", L"WINDOWS_2000"},
      {true, 5, 1, L"service pack 2", L"WINDOWS_XP_SP_2"},
      {true, 5, 1, L"Service Pack 3", L"WINDOWS_XP_SP_3"},
      {true, 5, 1, L"Service Pack 3a", L"WINDOWS_XP_NO_SP"},
      {true, 5, 2, L"", L"WINDOWS_2003"},
      {true, 5, 3, L"", L"WINDOWS_OLDEST"},
      {true, 6, 0, L"SERVICE PACK 1", L"WINDOWS_VISTA_SP_1"},
      {true, 6, 0, L"", L"WINDOWS_VISTA_NO_SP"},
      {true, 6, 1, L"", L"WINDOWS_7"},
      {true, 6, 2, L"", L"WINDOWS_8"},
      {true, 6, 3, L"", L"WINDOWS_LATEST"},
      {true, 7, 9, L"", L"WINDOWS_7"},
      {true, 8, 0, L"", L"WINDOWS_8"},
      {true, 9, 0, L"", L"WINDOWS_OLDEST"},
      {true, 10, 0, L"", L"WINDOWS_10"},
      {true, 11, 0, L"", L"WINDOWS_LATEST"},
  };
  for (const auto& c : cases) {
    util::OsVersionInfo info;
    info.is_nt = c.nt;
    info.major = c.major;
    info.minor = c.minor;
    info.service_pack = c.sp;
    EXPECT_EQ(util::OsVersionNameFrom(info), c.name) << c.major << "." << c.minor;
  }
  EXPECT_EQ(util::GetOsVersionName(), L"WINDOWS_OLDEST");  // Linux is not the NT platform
  // rfind from position 0 tests for a prefix. The blank in it makes sure that the bare name alone
  // does not pass.
  EXPECT_EQ(util::GetOsVersionWithBuild().rfind(L"WINDOWS_OLDEST ", 0), 0u);
}

// The second text decides in the row where the first is empty: "4.10" gives 1. With both empty, or
// with 6.3, the answer is 5, the same code as for 5.1.
TEST(OsFamilyCode, Table) {
  EXPECT_EQ(util::OsFamilyCodeFrom(L"5.0", L""), 2);
  EXPECT_EQ(util::OsFamilyCodeFrom(L"5.1", L""), 5);
  EXPECT_EQ(util::OsFamilyCodeFrom(L"5.2", L""), 3);
  EXPECT_EQ(util::OsFamilyCodeFrom(L"6.0", L""), 6);
  EXPECT_EQ(util::OsFamilyCodeFrom(L"6.1", L""), 7);
  EXPECT_EQ(util::OsFamilyCodeFrom(L"6.3", L""), 5);
  EXPECT_EQ(util::OsFamilyCodeFrom(L"", L"4.10"), 1);
  EXPECT_EQ(util::OsFamilyCodeFrom(L"", L""), 5);
  EXPECT_EQ(util::GetOsFamilyCode(), 5);
}

// The larger of the two values sets the scale, 96 being the base for 16 pixels: 120 gives 16 * 120
// / 96 = 20, and 144 gives 24. Zeros count as unknown and give the base size.
TEST(SmallIconSize, Scaling) {
  EXPECT_EQ(util::SmallIconSizeFor(96, 0), 16);
  EXPECT_EQ(util::SmallIconSizeFor(0, 0), 16);
  EXPECT_EQ(util::SmallIconSizeFor(120, 96), 20);
  EXPECT_EQ(util::SmallIconSizeFor(96, 144), 24);
  EXPECT_EQ(util::SmallIconSizeFor(192, 0), 32);
}

// Both kinds of slash separate folders, whatever the host. The stem loses just its last extension,
// so "c.d.e" gives "c.d", and a dot in a folder name does not count.
TEST(Paths, DirectoryAndStem) {
  EXPECT_EQ(util::DirectoryOf(L"C:\\Apps\\client.exe"), L"C:\\Apps");
  EXPECT_EQ(util::DirectoryOf(L"/opt/corvex/corvexvpn"), L"/opt/corvex");
  EXPECT_EQ(util::StemOf(L"C:\\Apps\\client.exe"), L"client");
  EXPECT_EQ(util::StemOf(L"/opt/corvex/corvexvpn"), L"corvexvpn");
  EXPECT_EQ(util::StemOf(L"/opt/a.b/c.d.e"), L"c.d");
  // Ties the test to its build target: renaming the test binary means changing this text too.
  EXPECT_EQ(util::GetExecutableStem(), L"util_tests");
  EXPECT_TRUE(util::Is64BitArchitecture("x86_64"));
  EXPECT_TRUE(util::Is64BitArchitecture("ia64"));
  EXPECT_FALSE(util::Is64BitArchitecture("i686"));
}

// Reads the running test binary, which must be linked with the version section for this to pass.
// The refused files cover an ELF file without the section, a file of another format and a path
// that does not exist.
TEST(FileVersion, ReadsTheVersionSectionOfOurBinaries) {
  std::wstring version;
  ASSERT_TRUE(util::GetFileVersionText(util::ToNarrow(util::GetModulePath()), &version));
  EXPECT_EQ(version, util::ToWide(CORVEX_VERSION_TEXT));
  EXPECT_EQ(util::GetOwnVersionText(), version);
  EXPECT_FALSE(util::GetFileVersionText("/bin/true", &version));      // ELF without one
  EXPECT_FALSE(util::GetFileVersionText("/etc/hostname", &version));  // not ELF
  EXPECT_FALSE(util::GetFileVersionText("/nonexistent", &version));
}

TEST(FileVersion, OversizedSectionGivesNothing) {
  // Build an ELF file whose version section is 16384 bytes long.
  testing_support::ScopedTempDir temp;
  const std::string& dir = temp.path();
  const std::string src = dir + "/big_version.c", obj = dir + "/big_version.o";
  // The temporary stream closes at the end of this statement, so the source is complete on disk
  // before the compiler reads it. The "used" attribute keeps the unreferenced static array in the
  // object file.
  std::ofstream(src) << "__attribute__((section(\"corvex_version\"), used)) "
                        "static const char v[16384] = \"1.2.3.4\";\n";
  ASSERT_EQ(std::system(("cc -c -o " + obj + " " + src).c_str()), 0);
  std::string contents;
  // The limit is inclusive: 16384 bytes fail against 16383 and pass against 16384. The contents
  // then end at the first zero byte, so seven characters come back, not the whole array.
  EXPECT_FALSE(sys::ReadElfSection(obj, "corvex_version", 16383, &contents));
  EXPECT_TRUE(sys::ReadElfSection(obj, "corvex_version", 16384, &contents));
  EXPECT_EQ(contents, "1.2.3.4");
}

TEST(Time, DurationsAndDates) {
  auto d = util::SplitDuration(90061999, 0);  // 1 day 1 h 1 min 1.999 s
  EXPECT_EQ(d.days, 1);
  EXPECT_EQ(d.hours, 1);
  EXPECT_EQ(d.minutes, 1);
  EXPECT_EQ(d.seconds, 1);
  d = util::SplitDuration(5999, 1001);  // whole seconds first: 5 - 1
  EXPECT_EQ(d.seconds, 4);

  // The formatters work in local time, so the zone is pinned first, and tzset makes the C library
  // take it over. The setting stays in force for later tests of this process.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(util::FormatDate(1700000000000), L"Nov 14, 2023");
  EXPECT_EQ(util::FormatDate(0), L"Jan 1, 1970");
  EXPECT_EQ(util::FormatLocalTime(1700000000123), "2023-11-14 22:13:20");
  EXPECT_GT(std::stoll(util::GetEpochMillisText()), 1700000000000LL);
}

// The encoding after "." and the modifier after "@" are ignored. A part that holds a quote is
// dropped by itself: a bad country leaves "ru" and 1049 in place, while a bad language becomes
// "en" and keeps its country.
TEST(Locale, ParsesLocaleNames) {
  struct Case {
    const char* name;
    const char* language;
    const char* country;
    int id;
  } cases[] = {
      {"ru_RU.UTF-8", "ru", "RU", 1049},
      {"uk_UA.UTF-8", "uk", "UA", 1058},
      {"es_MX", "es", "MX", 2058},
      {"es_ES@euro", "es", "ES", 3082},
      {"en_US.UTF-8", "en", "US", 1033},
      {"C", "en", "", 1033},
      {"", "en", "", 1033},
      {"de_DE.UTF-8", "de", "DE", 1031},
      {"ru_R\"U.UTF-8", "ru", "", 1049},
      {"\"x_US", "en", "US", 1033},
  };
  for (const auto& c : cases) {
    sys::LocaleInfo info = sys::ParseLocaleName(c.name);
    EXPECT_EQ(info.language, c.language) << c.name;
    EXPECT_EQ(info.country, c.country) << c.name;
    EXPECT_EQ(info.locale_id, c.id) << c.name;
  }
}

TEST(WriteLines, WritesEachLineWithAnEnd) {
  testing_support::ScopedTempDir temp;
  const std::string path = temp.file("lines.txt");
  util::WriteLines({L"first", L"Пример"}, path);
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // Each Cyrillic letter takes two bytes in UTF-8, and the last line gets its line end as well.
  EXPECT_EQ(all, "first\n\xd0\x9f\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80\n");
}

}  // namespace

namespace {

TEST(Ticks, MonotonicMillisecondsWithAThirtyTwoBitForm) {
  uint64_t a = sys::GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  uint64_t b = sys::GetTickCount64();
  EXPECT_GE(b - a, 20u);
  // The 32-bit form is the low half of the same clock.
  uint32_t low = sys::GetTickCount();
  // Unsigned subtraction wraps, so the difference stays small even if the low half passes 2^32
  // between the two readings.
  EXPECT_LE(static_cast<uint32_t>(low - static_cast<uint32_t>(b)), 1000u);
}

}  // namespace
