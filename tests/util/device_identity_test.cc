#include "util/device_identity.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(MachineId, SourceTextHashWithTheSecondFinal) {
  EXPECT_EQ(util::MachineIdFromSource("abc"), "ab32b7d610b8276088dc6cdcfe9adbf3");
  EXPECT_EQ(util::MachineIdFromSource(""), util::MachineIdFromSource("Mid2Failed"));
  // Only the first 259 characters are hashed.
  std::string long_text(300, 'x');
  EXPECT_EQ(util::MachineIdFromSource(long_text), util::MachineIdFromSource(long_text.substr(0, 259)));
  EXPECT_NE(util::MachineIdFromSource(long_text.substr(0, 258)), util::MachineIdFromSource(long_text.substr(0, 259)));
}

TEST(MachineId, IsStableAndWellFormed) {
  std::string id = util::GetMachineId();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(util::ComputeMachineId(), id);  // the probes give the same text again
  EXPECT_EQ(util::GetMachineId(), id);
}

void PutSerial(uint16_t words[256], const char* serial20) {
  for (int i = 0; i < 10; ++i) {
    words[10 + i] =
        static_cast<uint16_t>(static_cast<uint8_t>(serial20[2 * i]) << 8 | static_cast<uint8_t>(serial20[2 * i + 1]));
  }
}

TEST(ExtractIdentifySerial, Table) {
  struct Case {
    const char* words;  // the 20 bytes as stored, high byte first per word
    std::string serial;
  } cases[] = {
      {"WD-WCC4N1234567     ", "WD-WCC4N1234567"},
      {"    S3Z9NB0K123456  ", "    S3Z9NB0K123456"},  // leading blanks stay
      {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
      {"                    ", " "},   // position 0 is never cleared
      {"AB\0DEFGHIJKLMNOPQRS", "AB"},  // a zero ends the text
  };
  for (const auto& c : cases) {
    uint16_t words[256] = {};
    PutSerial(words, c.words);
    EXPECT_EQ(util::ExtractIdentifySerial(words), c.serial) << c.words;
  }
}

TEST(DecodeDescriptorSerial, Table) {
  struct Case {
    std::string text, decoded;
  } cases[] = {
      // Hex pairs become bytes ("4AC12"), then byte pairs swap; with an odd
      // length the last character swaps with the terminator and drops out.
      {"3441433132", "A41C"},
      {"57442d5743433445", "DWW-CCE4"},
      {"2020", "  "},
      {"  20", ""},                    // blanks count as "0": a leading zero byte
      {"WD-1234", "DW1-32"},           // not hex: the raw text, swapped
      {"abc", "ba"},                   // 0xab is not printable: raw text
      {"01", "10"},                    // 0x01 is not printable: raw text
      {std::string("ab\x01", 3), ""},  // raw text with a control character: empty
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(util::DecodeDescriptorSerial(c.text), c.decoded) << c.text;
}

}  // namespace
