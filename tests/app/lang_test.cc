/*
 * Builds a small language file in memory and reads it back through the byte reader, the file
 * reader and the process-wide table behind GetLangString. It also feeds the reader damaged copies,
 * and checks that the language pack in the distribution directory is complete. Throughout, a
 * failed read must leave an empty table, so texts of an earlier language never linger.
 */
#include "app/lang.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/test_support/temp_dir.h"
#include "util/text.h"

namespace {

// The blocks serve different cases: "en" is the fallback, the "ru" text begins with a UTF-8
// byte-order mark (EF BB BF), and "xx" exists but has no texts.
std::string SampleFile() {
  return BuildLangFile({
      {"en", {{100, "Refresh"}, {136, "Optimal Location"}}},
      {"ru", {{100, "\xef\xbb\xbf\xd0\x9e\xd0\xb1\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xb8\xd1\x82\xd1\x8c"}}},
      {"xx", {}},
  });
}

TEST(LangFile, ReadsTheRequestedBlockOrFallsBackToEnglish) {
  const std::string file = SampleFile();
  LangTable table;
  ASSERT_TRUE(ReadLangBytes(file, "ru", &table));
  // The size shows that the fallback works by block and not by text: id 136 exists only in English
  // and is not merged into the Russian table.
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table[100], L"Обновить");  // the byte-order mark is dropped
  ASSERT_TRUE(ReadLangBytes(file, "de", &table));
  EXPECT_EQ(table[136], L"Optimal Location");
  // The block exists, so English does not step in. The table still held the English texts from the
  // call before, and the failure has to clear them.
  EXPECT_FALSE(ReadLangBytes(file, "xx", &table));  // a block without texts
  EXPECT_TRUE(table.empty());
  EXPECT_FALSE(ReadLangBytes(file, "EN", &table) && table.count(999));
  EXPECT_EQ(*ListLangCodes(file), (std::vector<std::string>{"en", "ru", "xx"}));
}

TEST(LangFile, DamagedFilesGiveAnEmptyTableNeverACrash) {
  const std::string file = SampleFile();
  LangTable table;
  // Every truncation, and every single corrupted byte, stays in bounds.
  for (size_t n = 0; n < file.size(); ++n) {
    // A shortened file may still hold a readable block, so success is allowed; only a failure has
    // a fixed result.
    bool ok = ReadLangBytes(file.substr(0, n), "ru", &table);
    if (!ok) {
      EXPECT_TRUE(table.empty()) << n;
    }
  }
  for (size_t i = 0; i < file.size(); ++i) {
    std::string bad = file;
    bad[i] = static_cast<char>(bad[i] ^ 0xff);
    // The result is ignored on purpose: a flipped byte inside a text can leave the file readable.
    // The point is that lengths and offsets with all eight bits inverted cause no crash.
    ReadLangBytes(bad, "ru", &table);
  }
  EXPECT_FALSE(ReadLangBytes("", "en", &table));
  EXPECT_FALSE(ReadLangFile("/nonexistent/lang.lang", "en", &table));
}

TEST(LangFile, LoadLanguageFillsTheProcessTable) {
  testing_support::ScopedTempDir temp;
  const std::string path = temp.file("lang.lang");
  {
    // The inner scope closes the stream, which flushes it, before LoadLanguage opens the same
    // path.
    std::ofstream out(path, std::ios::binary);
    out << SampleFile();
  }
  ASSERT_TRUE(LoadLanguage(util::ToWide(path), L"ru"));
  EXPECT_EQ(GetLangString(100), L"Обновить");
  EXPECT_EQ(GetLangString(999), L"");
  ASSERT_TRUE(LoadLanguage(util::ToWide(path), L"ZH"));  // "zh" in any case means English
  EXPECT_EQ(GetLangString(100), L"Refresh");
  // Id 100 still gave "Refresh" before this call, so the empty text below proves the clearing.
  EXPECT_FALSE(LoadLanguage(L"/nonexistent/lang.lang", L"en"));
  EXPECT_EQ(GetLangString(100), L"");  // the table is cleared
}

TEST(LangFile, ShippedPackHasEveryTextInEveryLanguage) {
  LangTable en;
  ASSERT_TRUE(ReadLangFile(CORVEX_DIST_DIR "/data/lang.lang", "en", &en));
  std::vector<int> ids;
  for (int id = 100; id <= 187; ++id) ids.push_back(id);
  ids.push_back(193);
  for (int id = 211; id <= 229; ++id) ids.push_back(id);
  for (const char* code : {"en", "ru", "es", "ua"}) {
    LangTable table;
    ASSERT_TRUE(ReadLangFile(CORVEX_DIST_DIR "/data/lang.lang", code, &table)) << code;
    // Indexing adds a missing id with an empty text, so an absent id and an empty one fail alike.
    for (int id : ids) EXPECT_FALSE(table[id].empty()) << code << " " << id;
    if (std::string(code) != "en") {
      // A missing language would fall back to English and pass the checks above. Comparing id 136
      // with the English text exposes that.
      EXPECT_NE(table[136], en[136]) << code;
    }
  }
}

}  // namespace
