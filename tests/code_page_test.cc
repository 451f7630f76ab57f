// SPDX-License-Identifier: MIT
#include "dosview/code_page.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CodePageTest, EveryByteButZeroComesBackFromItsGlyph) {
  for (int byte = 1; byte < 256; ++byte) {
    const std::string cp437(1, static_cast<char>(byte));
    std::string back;
    EXPECT_TRUE(ExactCodePage437FromUtf8(Utf8FromCodePage437(cp437), back)) << byte;
    EXPECT_EQ(back, cp437) << byte;
  }
  // Zero is shown as a blank, which would come back as 0x20, so the loop above starts at 1.
  EXPECT_EQ(Utf8FromCodePage437(std::string(1, '\0')), " ");
}

TEST(CodePageTest, GlyphsOfTheControlBytesAndTheUpperHalf) {
  const std::pair<std::uint8_t, std::string> cases[] = {
      {1, "☺"},    {3, "♥"},    {9, "○"},         {10, "◙"},   {0x1F, "▼"}, {0x7F, "⌂"},
      {0x80, "Ç"}, {0x9E, "₧"}, {0xB3, "│"},      {0xC4, "─"}, {0xDA, "┌"}, {0xD9, "┘"},
      {0xE1, "ß"}, {0xE6, "µ"}, {0xFF, "\u00A0"}, {'A', "A"},
  };
  // The cast prints the byte as a number; a std::uint8_t would be printed as a character.
  for (const auto& [byte, glyph] : cases) EXPECT_EQ(CodePage437Glyph(byte), glyph) << int(byte);
}

TEST(CodePageTest, TextWithoutACodePageFormBecomesQuestionMarks) {
  // A well-formed character without a code page form gives one mark, however many bytes it has.
  // The overlong, surrogate and out-of-range sequences give one per byte, but a sequence cut short
  // gives a single mark and the character after it is kept. Some letters are escaped or split off
  // because they would otherwise extend the hex escape before them.
  const std::pair<std::string, std::string> cases[] = {
      {"Ünïcödé", "\x9An\x8B\x63\x94\x64\x82"},
      {"line\r\n\tend", "line\r\n\tend"},
      {"5 €", "5 ?"},
      {"日本", "??"},
      {"\xFF", "?"},
      {"\xC0\x80", "??"},       // overlong
      {"\xED\xA0\x80", "???"},  // a surrogate
      {"\xE2\x94"
       "A",
       "?A"},                        // cut short
      {"\xF4\x90\x80\x80", "????"},  // beyond Unicode
      {"\xF0\x9F\x98\x80", "?"},     // outside code page 437
  };
  for (const auto& [utf8, cp437] : cases) {
    EXPECT_EQ(CodePage437FromUtf8(utf8), cp437) << utf8;
    std::string exact;
    // No input holds a question mark of its own, so one in the expected text means that something
    // was lost. The output is filled in either way.
    EXPECT_EQ(ExactCodePage437FromUtf8(utf8, exact), cp437.find('?') == std::string::npos) << utf8;
    EXPECT_EQ(exact, cp437);
  }
}

TEST(CodePageTest, AsciiStandInsArePrintable) {
  const std::pair<std::uint8_t, char> cases[] = {
      {0xC4, '-'}, {0xB3, '|'}, {0xDA, '+'}, {0xC5, '+'}, {0xBA, '|'}, {3, '*'},    {0x82, 'e'},
      {0x80, 'C'}, {0xA5, 'N'}, {0, ' '},    {'A', 'A'},  {'?', '?'},  {0xE4, '?'}, {'_', '_'},
  };
  for (const auto& [byte, standIn] : cases)
    EXPECT_EQ(CodePage437AsciiStandIn(byte), standIn) << int(byte);
  // Beyond the samples, each byte must give a character from blank to '~', so no control character
  // or DEL gets through.
  for (int byte = 0; byte < 256; ++byte) {
    const char standIn = CodePage437AsciiStandIn(static_cast<std::uint8_t>(byte));
    EXPECT_TRUE(standIn >= 0x20 && standIn < 0x7F) << byte;
  }
}

}  // namespace
