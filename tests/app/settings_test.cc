/*
 * Checks how AppSettings loads and saves corvex.cfg and how it picks the interface language. The
 * fixture points the settings at a temporary directory, and its two helpers put raw text into the
 * file or fetch it back, so the parser and the writer are each tested against literal text. The
 * language tests at the end need no file and go from locale ids or the environment to a language
 * code.
 */
#include "app/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/test_support/temp_dir.h"
#include "util/text.h"

namespace {

class SettingsTest : public testing::Test {
 protected:
  // The slash belongs to the directory string because the helpers, and the "missing/" path further
  // down, are built by plain concatenation.
  void SetUp() override {
    dir_ = temp_.path() + "/";
    settings_.data_dir_override = util::ToWide(dir_);
  }
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before a
  // following Load(). Opening it truncates the file, which lets the table reuse one path for its
  // rows.
  void Write(const std::string& text) { std::ofstream(dir_ + "corvex.cfg", std::ios::binary) << text; }
  std::string Read() {
    std::ifstream in(dir_ + "corvex.cfg", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  testing_support::ScopedTempDir temp_;
  std::string dir_;
  AppSettings settings_;
};

TEST_F(SettingsTest, LoadTable) {
  // Rows are aggregates: members left out at the end take the defaults given here. A short row
  // therefore also asserts that those settings kept their defaults, for example that a
  // "block_on_drop" of the wrong type leaves the mode at kOnDrop.
  struct Case {
    std::string file;
    bool loaded;
    std::wstring lan;
    std::string channel;
    int log;
    // On unless the file says otherwise; an earlier version's
    // "block_on_drop" keeps its meaning, "protection" says more.
    ProtectionMode protection = ProtectionMode::kOnDrop;
    bool auto_reconnect = true;
    bool allow_lan = true;
    std::vector<std::string> dns_servers = {};
  } cases[] = {
      {R"({"window":{"channel":"web","lan":"ru","log":3}})", true, L"ru", "web", 3},
      {R"({"window":{"lan":5}})", true, L"", "", -1},  // wrong type skipped, still loaded
      {R"({"window":{"lan":"Українська","extra":1},"other":2})", true, L"Українська", "", -1},
      {"{\"window\":{\"lan\":\"es\"}}\xff garbage after the cut", true, L"es", "", -1},
      {R"({"window":{"log":1.5}})", true, L"", "", -1},
      {R"({"window":{"block_on_drop":false}})", true, L"", "", -1, ProtectionMode::kOff},
      {R"({"window":{"block_on_drop":"no"}})", true, L"", "", -1},  // not a boolean: the default
      {R"({"window":{"auto_reconnect":false,"block_on_drop":true}})", true, L"", "", -1, ProtectionMode::kOnDrop,
       false},
      {R"({"window":{"auto_reconnect":0}})", true, L"", "", -1},
      {R"({"window":{"protection":"always","allow_lan":false}})", true, L"", "", -1, ProtectionMode::kAlways, true,
       false},
      // The newer member wins; an unknown mode keeps what there was.
      {R"({"window":{"block_on_drop":false,"protection":"on_drop"}})", true, L"", "", -1},
      {R"({"window":{"block_on_drop":false,"protection":"sometimes"}})", true, L"", "", -1, ProtectionMode::kOff},
      {R"({"window":{"protection":1,"allow_lan":"yes"}})", true, L"", "", -1},
      // Literals only: a name, a second line, a number are left out.
      {R"({"window":{"dns_servers":["9.9.9.9","2620:fe::fe","dns.example","1.1.1.1\nnameserver 6.6.6.6",7]}})",
       true,
       L"",
       "",
       -1,
       ProtectionMode::kOnDrop,
       true,
       true,
       {"9.9.9.9", "2620:fe::fe"}},
      {R"({"window":{"dns_servers":"9.9.9.9"}})", true, L"", "", -1},
      {R"({"other":{}})", false, L"", "", -1},
      {R"([1,2])", false, L"", "", -1},
      {"", false, L"", "", -1},
      {std::string(5000, '['), false, L"", "", -1},  // deeper than the reader's limit
      {"{\"window\":", false, L"", "", -1},
  };
  for (const auto& c : cases) {
    // A fresh object for each row, since members missing from the file keep what they had and
    // values of the previous row would show through.
    AppSettings s;
    s.data_dir_override = settings_.data_dir_override;
    Write(c.file);
    EXPECT_EQ(s.Load(), c.loaded) << c.file;
    EXPECT_EQ(s.loaded, c.loaded) << c.file;
    EXPECT_EQ(s.lan, c.lan) << c.file;
    EXPECT_EQ(s.channel, c.channel) << c.file;
    EXPECT_EQ(s.log, c.log) << c.file;
    EXPECT_EQ(s.protection, c.protection) << c.file;
    EXPECT_EQ(s.auto_reconnect, c.auto_reconnect) << c.file;
    EXPECT_EQ(s.allow_lan, c.allow_lan) << c.file;
    EXPECT_EQ(s.dns_servers, c.dns_servers) << c.file;
  }
}

// The comparison is byte for byte: keys in alphabetical order, no spaces, one newline at the end.
// A new or renamed setting changes these strings and the same text in startup_test.cc.
TEST_F(SettingsTest, SaveWritesTheCompactDocument) {
  ASSERT_TRUE(settings_.Save());
  EXPECT_EQ(Read(),
            "{\"window\":{\"allow_lan\":true,\"auto_connect\":false,\"auto_reconnect\":true,\"channel\":\"\","
            "\"dns_servers\":[],\"lan\":\"\",\"last_location\":\"\",\"launch_at_login\":false,\"log\":-1,"
            "\"protection\":\"on_drop\"}}\n");
  settings_.lan = L"ua";
  settings_.channel = "store";
  settings_.log = 2;
  settings_.protection = ProtectionMode::kAlways;
  settings_.auto_reconnect = false;
  settings_.auto_connect = true;
  settings_.launch_at_login = true;
  settings_.last_location = "DEFree";
  ASSERT_TRUE(settings_.Save());
  EXPECT_EQ(Read(),
            "{\"window\":{\"allow_lan\":true,\"auto_connect\":true,\"auto_reconnect\":false,\"channel\":\"store\","
            "\"dns_servers\":[],\"lan\":\"ua\",\"last_location\":\"DEFree\",\"launch_at_login\":true,\"log\":2,"
            "\"protection\":\"always\"}}\n");

  // A second object, so that the values checked below can only have come from the file.
  AppSettings again;
  again.data_dir_override = settings_.data_dir_override;
  ASSERT_TRUE(again.Load());
  EXPECT_EQ(again.lan, L"ua");
  EXPECT_EQ(again.GetLanguage(), L"ua");
  EXPECT_EQ(again.protection, ProtectionMode::kAlways);
  EXPECT_TRUE(again.auto_connect);
  EXPECT_TRUE(again.launch_at_login);
  EXPECT_EQ(again.last_location, "DEFree");
  EXPECT_FALSE(again.auto_reconnect);
}

TEST_F(SettingsTest, MissingFileOrDirectory) {
  // Each test gets its own fixture and directory, and nothing has been written here yet.
  EXPECT_FALSE(settings_.Load());
  EXPECT_FALSE(settings_.loaded);
  settings_.data_dir_override = util::ToWide(dir_ + "missing/");
  EXPECT_FALSE(settings_.Save());  // the save does not create the directory
}

TEST(Language, LocaleDecidesWhenNothingIsSaved) {
  // These are Windows locale ids, whose low ten bits name the primary language: 1049 - 1024 = 25,
  // the bare id on the next line. 2058 - 2048 and 3082 - 3072 both give 10, two regions of
  // Spanish. 1031 gives 7, German, which falls back to "en".
  EXPECT_EQ(LanguageForLocaleId(1049), L"ru");
  EXPECT_EQ(LanguageForLocaleId(25), L"ru");
  EXPECT_EQ(LanguageForLocaleId(1058), L"ua");
  EXPECT_EQ(LanguageForLocaleId(2058), L"es");
  EXPECT_EQ(LanguageForLocaleId(3082), L"es");
  EXPECT_EQ(LanguageForLocaleId(1031), L"en");
  AppSettings s;
  // LC_ALL outranks the other locale variables, so the result does not depend on the machine's own
  // setting. It is removed again because the environment is shared by the whole test process.
  setenv("LC_ALL", "uk_UA.UTF-8", 1);
  EXPECT_EQ(s.GetLanguage(), L"ua");
  unsetenv("LC_ALL");
  s.lan = L"es";
  EXPECT_EQ(s.GetLanguage(), L"es");
}

}  // namespace
