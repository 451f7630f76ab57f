// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_CODE_PAGE_H_
#define ZIPLARK_DOSVIEW_CODE_PAGE_H_

#include <cstdint>
#include <string>
#include <string_view>

// Code page 437, the character set of every DOS text.

// UTF-8 to code page 437; a character with no code page 437 form, or a byte
// that is not UTF-8, becomes "?".
std::string CodePage437FromUtf8(std::string_view utf8);
// The same, but false when any character has no code page 437 form.
bool ExactCodePage437FromUtf8(std::string_view utf8, std::string& cp437);
// Code page 437 to UTF-8; bytes below 20h and 7Fh become their glyphs.
std::string Utf8FromCodePage437(std::string_view cp437);

// The glyph of a byte as UTF-8 (3 is the heart, 179 a box bar).
std::string_view CodePage437Glyph(std::uint8_t byte);
// A plain ASCII stand-in for the glyph (+ - | for the box parts).
char CodePage437AsciiStandIn(std::uint8_t byte);

#endif  // ZIPLARK_DOSVIEW_CODE_PAGE_H_
