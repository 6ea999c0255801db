#include "platform/AnsiText.h"

#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(AnsiText, TheBytesWhereTheCodePageLeavesLatin1) {
  const std::pair<unsigned char, char32_t> cases[] = {
      {0x80, 0x20AC}, {0x82, 0x201A}, {0x85, 0x2026}, {0x8A, 0x0160}, {0x8C, 0x0152}, {0x91, 0x2018},
      {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x96, 0x2013}, {0x97, 0x2014}, {0x99, 0x2122},
      {0x9F, 0x0178}, {0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
      {0x41, 0x0041}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
  };
  for (const auto& [byte, codePoint] : cases) {
    EXPECT_EQ(AnsiToCodePoint(byte), codePoint) << int(byte);
    EXPECT_EQ(static_cast<unsigned char>(AnsiFromCodePoint(codePoint)), byte) << int(byte);
  }
  for (const char32_t none :
       {char32_t(0x0100), char32_t(0x0080), char32_t(0x009F), char32_t(0x4E2D), char32_t(0x1F600)})
    EXPECT_EQ(AnsiFromCodePoint(none), '?');
}

TEST(AnsiText, EveryByteSurvivesUtf8AndUtf16) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(Utf8ToAnsi(Utf16LeToUtf8(Utf8ToUtf16Le(AnsiToUtf8(all)))), all);
  EXPECT_EQ(AnsiToUtf8("\x80\x93\x94\x92"), "\xE2\x82\xAC\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\x99");
}

TEST(AnsiText, MalformedInputBecomesReplacements) {
  const std::pair<std::string, std::string> utf8Cases[] = {
      {"\xC3", "?"},                 // cut short
      {"\xC3(", "?("},               // bad continuation
      {"\xC0\xAF", "??"},            // overlong
      {"\xED\xA0\x80", "???"},       // surrogate
      {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
      {"\xFF", "?"},
      {"\xF0\x9F\x98\x80!", "?!"},  // valid, but no byte for it
  };
  for (const auto& [utf8, ansi] : utf8Cases) EXPECT_EQ(Utf8ToAnsi(utf8), ansi);

  // A pair, a lone high, a lone low surrogate and an odd last byte.
  const std::string utf16(
      "\x3D\xD8\x00\xDE"
      "\x3D\xD8"
      "A\x00"
      "\x00\xDE"
      "B",
      11);
  EXPECT_EQ(Utf16LeToUtf8(utf16),
            "\xF0\x9F\x98\x80\xEF\xBF\xBD"
            "A\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16Le("\xF0\x9F\x98\x80"), std::string("\x3D\xD8\x00\xDE", 4));
}

}  // namespace
}  // namespace platform
