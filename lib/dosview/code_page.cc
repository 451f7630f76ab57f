// SPDX-License-Identifier: MIT
#include "dosview/code_page.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// The Unicode code point of every byte's glyph. The control bytes show as
// the symbols the PC's character generator has for them; byte 0 is blank.
constexpr std::array<char16_t, 256> GlyphCodePoints = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// A three-byte glyph leaves no room for a terminating zero, so length alone marks the end.
struct EncodedGlyph {
  char bytes[3];
  std::size_t length;
};

// Every glyph lies in the Basic Multilingual Plane: at most three bytes.
constexpr EncodedGlyph EncodeGlyph(char16_t codePoint) {
  if (codePoint < 0x80) return {{static_cast<char>(codePoint), 0, 0}, 1};
  // Byte 82h is U+00E9: 00E9h >> 6 is 3 and its low six bits are 29h, which gives C3 A9.
  if (codePoint < 0x800) {
    return {{static_cast<char>(0xC0 | (codePoint >> 6)),
             static_cast<char>(0x80 | (codePoint & 0x3F)), 0},
            2};
  }
  // Byte 7Fh is U+2302, whose bits split into 2, 0Ch and 02h, which gives E2 8C 82.
  return {{static_cast<char>(0xE0 | (codePoint >> 12)),
           static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)),
           static_cast<char>(0x80 | (codePoint & 0x3F))},
          3};
}

// Encoded once at compile time; CodePage437Glyph hands out views into this array, which stay valid
// as long as the program runs.
constexpr std::array<EncodedGlyph, 256> EncodedGlyphs = [] {
  std::array<EncodedGlyph, 256> glyphs{};
  for (std::size_t byte = 0; byte < 256; ++byte) glyphs[byte] = EncodeGlyph(GlyphCodePoints[byte]);
  return glyphs;
}();

struct CodePointByte {
  char32_t codePoint;
  std::uint8_t byte;
};

// The way back, sorted by code point: every glyph but byte 0's blank, and the
// ASCII control characters as themselves, so that line ends and tabs survive.
constexpr std::size_t ControlCount = 33;
// The 288 entries are the glyphs of bytes 1 to 255, the controls 0 to 1Fh, and 7Fh. Byte 0's blank
// is left out because its 0020h is already byte 20h's. No code point occurs twice, so the search
// has one answer, but two code points can share a byte: U+263A and U+0001 both give byte 1.
constexpr std::array<CodePointByte, 255 + ControlCount> BytesByCodePoint = [] {
  std::array<CodePointByte, 255 + ControlCount> entries{};
  std::size_t next = 0;
  for (int byte = 1; byte < 256; ++byte) {
    entries[next++] = {GlyphCodePoints[byte], static_cast<std::uint8_t>(byte)};
  }
  for (int control = 0; control < 0x20; ++control) {
    entries[next++] = {static_cast<char32_t>(control), static_cast<std::uint8_t>(control)};
  }
  entries[next++] = {0x7F, 0x7F};
  std::sort(entries.begin(), entries.end(), [](const CodePointByte& a, const CodePointByte& b) {
    return a.codePoint < b.codePoint;
  });
  return entries;
}();

// ASCII as itself, the rest row by row from byte 0, 80h, A0h, C0h and E0h;
// "_" marks a glyph without a stand-in, shown as "?".
constexpr std::array<char, 256> AsciiStandIns = [] {
  std::array<char, 256> standIns{};
  constexpr std::string_view Controls = " oo*****#o#____*><|!__-|^v><+-^v";
  constexpr std::string_view Upper =
      "CueaaaaceeeiiiAAE__ooouuyOUc_Y_f"
      "aiounNao_--__!<>###|++++++|+++++"
      "++++-++++++++=+++++++++++++#####"
      "________________=_><__/~_.._n2# ";
  // A row with a character too few or too many would shift all that follow; this stops the build
  // instead.
  static_assert(Controls.size() == 0x20 && Upper.size() == 0x80);
  for (int byte = 0; byte < 0x20; ++byte) standIns[byte] = Controls[byte];
  for (int byte = 0x20; byte < 0x7F; ++byte) standIns[byte] = static_cast<char>(byte);
  standIns[0x7F] = '_';
  for (int byte = 0x80; byte < 0x100; ++byte) standIns[byte] = Upper[byte - 0x80];
  for (char& standIn : standIns) {
    if (standIn == '_') standIn = '?';
  }
  // The loop above also turned the real underscore at 5Fh into "?", so it is put back afterwards.
  standIns['_'] = '_';
  return standIns;
}();

// Lies beyond U+10FFFF, so no table entry matches it and ConvertFromUtf8 writes "?".
constexpr char32_t NotUtf8 = 0xFFFFFFFF;

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes the character at position and moves past it. A malformed sequence
// gives NotUtf8 and is skipped up to its longest well-formed beginning.
char32_t DecodeCharacter(std::string_view utf8, std::size_t& position) {
  // Read without a bounds check, so position must be below the size on entry. Moving past the lead
  // at once guarantees progress even on malformed input.
  const auto lead = static_cast<unsigned char>(utf8[position++]);
  if (lead < 0x80) return lead;
  int continuations = 0;
  char32_t codePoint = 0;
  // The range allowed for the second byte, which some leads narrow below; later bytes take the
  // full 80h to BFh.
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) secondLow = 0xA0;   // overlong
    if (lead == 0xED) secondHigh = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    codePoint = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;   // overlong
    if (lead == 0xF4) secondHigh = 0x8F;  // beyond U+10FFFF
  } else {
    // Stray continuation bytes end here, as do C0h and C1h, which could only start overlong forms,
    // and F5h and up.
    return NotUtf8;
  }
  for (int index = 0; index < continuations; ++index) {
    if (position >= utf8.size()) return NotUtf8;
    const auto next = static_cast<unsigned char>(utf8[position]);
    // The offending byte is not consumed, so it is decoded afresh: E2 82 41 gives one "?" and then
    // "A".
    if (!IsContinuation(next)) return NotUtf8;
    // ED A0 80, a surrogate, fails here at A0; that byte and 80 then fail as leads, so it becomes
    // three "?".
    if (index == 0 && (next < secondLow || next > secondHigh)) return NotUtf8;
    // E2 8C 82 goes from 2 to 8Ch to 2302h, which the table turns into byte 7Fh.
    codePoint = (codePoint << 6) | (next & 0x3F);
    ++position;
  }
  return codePoint;
}

// Converts, with "?" for what has no form; true when nothing needed one.
bool ConvertFromUtf8(std::string_view utf8, std::string& cp437) {
  // Cleared before utf8 is read, so utf8 must not be a view of cp437.
  cp437.clear();
  bool exact = true;
  std::size_t position = 0;
  while (position < utf8.size()) {
    const char32_t codePoint = DecodeCharacter(utf8, position);
    const auto found = std::lower_bound(
        BytesByCodePoint.begin(), BytesByCodePoint.end(), codePoint,
        [](const CodePointByte& entry, char32_t wanted) { return entry.codePoint < wanted; });
    if (found != BytesByCodePoint.end() && found->codePoint == codePoint) {
      cp437.push_back(static_cast<char>(found->byte));
    } else {
      // One "?" stands for one unmatched character or malformed piece. A "?" in the input itself
      // is found in the table and leaves exact true.
      cp437.push_back('?');
      exact = false;
    }
  }
  return exact;
}

}  // namespace

std::string CodePage437FromUtf8(std::string_view utf8) {
  std::string cp437;
  ConvertFromUtf8(utf8, cp437);
  return cp437;
}

// cp437 is filled even when the result is false, with "?" in the gaps.
bool ExactCodePage437FromUtf8(std::string_view utf8, std::string& cp437) {
  return ConvertFromUtf8(utf8, cp437);
}

std::string Utf8FromCodePage437(std::string_view cp437) {
  std::string utf8;
  utf8.reserve(cp437.size());
  // Control bytes become their symbols, not controls: 0Ah gives U+25D9, so line ends do not
  // survive this direction.
  for (char byte : cp437) utf8.append(CodePage437Glyph(static_cast<std::uint8_t>(byte)));
  return utf8;
}

std::string_view CodePage437Glyph(std::uint8_t byte) {
  const EncodedGlyph& glyph = EncodedGlyphs[byte];
  return std::string_view(glyph.bytes, glyph.length);
}

// Gives one printable ASCII character for each byte, control bytes included, so converted text
// keeps its length.
char CodePage437AsciiStandIn(std::uint8_t byte) {
  return AsciiStandIns[byte];
}
