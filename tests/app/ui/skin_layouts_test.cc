// Every layout of the product skin builds without a mistake, and every text
// it names exists in every language of the shipped language file.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>

#include "app/lang.h"
#include "platform/ui/layout_builder.h"
#include "platform/ui/paint_manager.h"
#include "platform/ui/skin_archive.h"
#include "util/text.h"

namespace {

// The layouts as the source tree has them ("account/account_signin.xml").
std::vector<std::string> LayoutNames() {
  // The names come from the source tree, not from the archive, so a layout that was not packed
  // shows up as a failure.
  const std::filesystem::path root = std::filesystem::path(CORVEX_SOURCE_DIR) / "skin";
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".xml") names.push_back(entry.path().lexically_relative(root).string());
  }
  // Directory iteration has no fixed order; sorting keeps the order of the reports stable.
  std::sort(names.begin(), names.end());
  return names;
}

// Texts the windows set by id in code rather than in a layout.
const std::set<int> kCodeTextIds = {108, 109, 122, 128, 129, 130, 193, 211, 214, 215, 216, 226, 227, 228, 229, 136};

TEST(SkinLayouts, EveryLayoutBuildsCleanlyAndItsTextsExistInEveryLanguage) {
  const std::string bytes = util::ReadFileText(CORVEX_SKIN_ZIP);
  ui::SkinArchive archive(bytes);
  ASSERT_TRUE(archive.valid());
  const std::string lang = util::ReadFileText(std::string(CORVEX_DIST_DIR) + "/data/lang.lang");
  const auto codes = ListLangCodes(lang);
  ASSERT_TRUE(codes.has_value());
  // The comparison is exact, so adding a language to the file means adding it here.
  EXPECT_EQ(*codes, (std::vector<std::string>{"en", "es", "ru", "ua"}));

  // Starts with the ids used in code and gathers those of every layout before any language is
  // checked.
  std::set<int> ids = kCodeTextIds;
  // The raw string needs its own delimiter because the pattern contains a closing bracket followed
  // by a quote, which would end a plain one.
  const std::regex id_attribute(R"re((?:textid|tooltipid)="(\d+)")re");
  const std::vector<std::string> layouts = LayoutNames();
  // Without this, a wrong or empty directory would let the loop below pass with nothing checked.
  ASSERT_GT(layouts.size(), 20u);
  for (const std::string& name : layouts) {
    SCOPED_TRACE(name);
    ui::PaintManager manager(&archive, "skin/");
    const auto xml = manager.ReadFile(name);
    ASSERT_TRUE(xml.has_value()) << "not in the archive";
    // A layout can build and still have mistakes, so a non-null root is not enough. They are
    // reported on stderr after the layout's name and a colon, which is what the search below looks
    // for.
    testing::internal::CaptureStderr();
    const auto root = ui::BuildLayout(*xml, name, &manager);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(root, nullptr);
    EXPECT_EQ(log.find(name + ":"), std::string::npos) << log;
    for (std::sregex_iterator it(xml->begin(), xml->end(), id_attribute), end; it != end; ++it) {
      ids.insert(std::stoi((*it)[1]));
    }
  }
  for (const std::string& code : *codes) {
    LangTable table;
    ASSERT_TRUE(ReadLangBytes(lang, code, &table)) << code;
    for (const int id : ids) {
      const auto text = table.find(id);
      // An empty text counts as missing. The check does not stop the test, so one run lists every
      // gap in a language.
      EXPECT_TRUE(text != table.end() && !text->second.empty()) << code << " has no text " << id;
    }
  }
}

}  // namespace
