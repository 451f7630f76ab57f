// SPDX-License-Identifier: MIT
#include "console/banner.h"

#include <string_view>

#include "console/colors.h"
#include "console/console.h"
#include "runtime/job_state.h"

namespace {

// Draws a two-row box in PC character codes, left to right through the console, and notes the row
// it ends on. The widths of the text pieces are checked at compile time. A colour stays in force
// until the next one, so each row returns to the frame's colour before its right bar.
constexpr std::uint8_t TopLeft = 218;
constexpr std::uint8_t Horizontal = 196;
constexpr std::uint8_t TopRight = 191;
constexpr std::uint8_t Vertical = 179;
constexpr std::uint8_t BottomLeft = 192;
constexpr std::uint8_t BottomRight = 217;
constexpr std::uint8_t Heart = 3;

constexpr std::string_view ProgramName = "Ziplark";
constexpr std::string_view Version = "Version 3.1";
constexpr std::string_view ReleaseDate = "November 18, 1995";
constexpr std::string_view Credit = "  Ziplark Team  ";
constexpr std::string_view Notice = "Freeware - share it";

// Both text rows fill the box exactly, so the right bars stand under the
// corners.
static_assert(Credit.size() == 16 && Credit.front() == ' ' && Credit.back() == ' ');
static_assert(Notice.size() == 19);
static_assert(1 + ProgramName.size() + 4 + Credit.size() + 4 + Version.size() + 1 == BoxWidth);
// The 38 is 1 + 17 + 19 + 1 for margins, date and notice, which leaves a gap of 6.
constexpr int DateGap = BoxWidth - 38;
static_assert(1 + ReleaseDate.size() + DateGap + Notice.size() + 1 == BoxWidth);

// Adds two corners to BoxWidth bars, 46 columns in all, and leaves ending the line to the caller.
void WriteBorder(std::uint8_t left, std::uint8_t right) {
  WriteChar(left);
  for (int column = 0; column < BoxWidth; ++column) WriteChar(Horizontal);
  WriteChar(right);
}

void WriteRowEnd() {
  WriteText(" ");
  WriteChar(Vertical);
  WriteLineEnd();
}

void WriteRowStart() {
  WriteChar(Vertical);
  WriteText(" ");
}

}  // namespace

void DrawBanner() {
  WriteLineEnd();
  SetColor(LightMagenta);
  WriteBorder(TopLeft, TopRight);
  WriteLineEnd();

  WriteRowStart();
  SetColor(LightGreen);
  WriteText(ProgramName);
  SetColor(Red);
  WriteText("   ");
  WriteChar(Heart);
  SetColor(White);
  WriteText(Credit);
  SetColor(Red);
  WriteChar(Heart);
  WriteText("   ");
  SetColor(LightGreen);
  WriteText(Version);
  SetColor(LightMagenta);
  WriteRowEnd();

  WriteRowStart();
  SetColor(Yellow);
  WriteText(ReleaseDate);
  for (int gap = 0; gap < DateGap; ++gap) WriteText(" ");
  SetColor(LightCyan);
  WriteText(Notice);
  SetColor(LightMagenta);
  WriteRowEnd();

  WriteBorder(BottomLeft, BottomRight);
  // Read last, because line ends may scroll the screen; with no line end after it, a border
  // narrower than the screen still has the cursor on its row.
  job.bannerRow = CursorRow();
}
