// The session's autostart entry: what it says and where it goes.
#include "platform/sys/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/test_support/temp_dir.h"

namespace {

// The program's path goes into the Exec key quoted as freedesktop.org
// asks: nothing in it can become a second argument, a field code or a
// second key.
TEST(Autostart, TheEntryStartsExactlyThisProgram) {
  struct Case {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/bin/corvexvpn", R"(Exec="/usr/bin/corvexvpn" "--minimized")"},
      {"/opt/My VPN/corvexvpn", R"(Exec="/opt/My VPN/corvexvpn" "--minimized")"},
      {"/opt/a\"b$c`d\\e/corvexvpn", R"(Exec="/opt/a\\"b\\$c\\`d\\\\e/corvexvpn" "--minimized")"},
      {"/opt/100%/corvexvpn", R"(Exec="/opt/100%%/corvexvpn" "--minimized")"},
      {"/opt/x\nExec=/bin/evil", R"(Exec="/opt/x Exec=/bin/evil" "--minimized")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string text = sys::autostart::EntryText("CorvexVPN", c.program, "--minimized");
    EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=CorvexVPN\n", 0), 0u) << text;
    EXPECT_NE(text.find(std::string("\n") + c.exec + "\n"), std::string::npos) << text;
    std::istringstream lines(text);
    int exec_lines = 0;
    for (std::string line; std::getline(lines, line);) exec_lines += line.rfind("Exec=", 0) == 0;
    EXPECT_EQ(exec_lines, 1);
  }
}

TEST(Autostart, TheEntryIsWrittenIntoTheUsersFolderAndRemoved) {
  testing_support::ScopedTempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  const std::string path = dir.path() + "/autostart/corvexvpn.desktop";
  EXPECT_EQ(sys::autostart::EntryPath("corvexvpn.desktop"), path);
  EXPECT_TRUE(sys::autostart::Set("corvexvpn.desktop", true, "first"));
  EXPECT_TRUE(sys::autostart::Set("corvexvpn.desktop", true, "second"));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "second");
  EXPECT_TRUE(sys::autostart::Set("corvexvpn.desktop", false, ""));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(sys::autostart::Set("corvexvpn.desktop", false, ""));  // already gone
  // A folder that cannot be made: said, not pretended.
  setenv("XDG_CONFIG_HOME", (dir.path() + "/autostart/corvexvpn.desktop.file").c_str(), 1);
  std::ofstream(dir.path() + "/autostart/corvexvpn.desktop.file") << "";
  EXPECT_FALSE(sys::autostart::Set("corvexvpn.desktop", true, "x"));
  if (old) {
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
