/*
 * Pins down how text converts between UTF-8 and wide characters, with "?" in place of what is
 * invalid, and how it splits at a separator.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, Utf8RoundTripAndBadBytes) {
  const std::string samples[] = {"", "plain", "Русский", "Español", "中文", "emoji \xf0\x9f\x98\x80"};
  for (const auto& s : samples) EXPECT_EQ(util::ToNarrow(util::ToWide(s)), s);
  EXPECT_EQ(util::ToWide("\xd0\x9f"), L"П");
  EXPECT_EQ(util::ToWide("a\xffz"), L"a?z");        // invalid byte
  EXPECT_EQ(util::ToWide("a\xd0"), L"a?");          // truncated sequence
  EXPECT_EQ(util::ToWide("\xc0\xaf"), L"??");       // overlong form
  EXPECT_EQ(util::ToWide("\xed\xa0\x80"), L"???");  // encoded surrogate
  // 0x110000 is one past the last Unicode code point.
  EXPECT_EQ(util::ToNarrow(std::wstring(1, static_cast<wchar_t>(0x110000))), "?");
}

TEST(Text, SplitText) {
  EXPECT_EQ(util::SplitText("a,b,c", ','), (std::vector<std::string>{"a", "b", "c"}));
  // Empty pieces are kept, so three separators give four pieces.
  EXPECT_EQ(util::SplitText("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(util::SplitText("", ','), (std::vector<std::string>{""}));
}

}  // namespace
