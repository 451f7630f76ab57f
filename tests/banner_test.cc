// SPDX-License-Identifier: MIT
#include "console/banner.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/console_test_hooks.h"
#include "console/screen.h"
#include "runtime/job_state.h"

namespace {

// Draws the banner on a detached console and reads the screen back to check its characters, its
// colours, job.bannerRow and the cursor. The fixture starts an 80 by 25 colour console before each
// test, and a test that needs another kind or width calls Start again. DrawBanner works from the
// cursor row and the global textAttribute, so tests set those first. Columns and rows count from
// 1, and expected text is in code page 437 bytes.
const std::string TopBorder = "\xDA" + std::string(44, '\xC4') + "\xBF";
const std::string BottomBorder = "\xC0" + std::string(44, '\xC4') + "\xD9";

// Columns from, to (inclusive) and the foreground they must have.
struct Span {
  int first;
  int last;
  std::uint8_t foreground;
};
// The spans cover columns 1 to 46 without a gap, so the colour test checks every cell of the row.
// The character at index 12 of the text is column 13, the last one in colour 4.
const Span TextRowOne[] = {{1, 2, 13},  {3, 9, 10},   {10, 13, 4}, {14, 29, 15},
                           {30, 33, 4}, {34, 44, 10}, {45, 46, 13}};
const Span TextRowTwo[] = {{1, 2, 13}, {3, 25, 14}, {26, 44, 11}, {45, 46, 13}};

class BannerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(80, 25, 'C'); }
  // textAttribute is global and outlives the test, so a value such as 0x17 would otherwise carry
  // over.
  void TearDown() override { textAttribute = 0x07; }

  static void Start(int columns, int rows, char kind) {
    StartDetachedConsole(columns, rows);
    job.displayKind = kind;
    job.colorDisplay = kind == 'C';
    // Cleared so that a row left by an earlier banner cannot satisfy a check.
    job.bannerRow = 0;
  }
  static std::string Row(int row) { return RowText(ConsoleScreen(), row); }
  static const Cell& At(int column, int row) { return CellAt(ConsoleScreen(), column, row); }

  // The box with its top border on row top.
  static void ExpectBoxAt(int top) {
    EXPECT_EQ(Row(top), TopBorder);
    EXPECT_EQ(Row(top + 3), BottomBorder);
    const std::string one = Row(top + 1);
    const std::string two = Row(top + 2);
    // The sizes are asserted first because substr(29) and substr(44) throw on a shorter string. A
    // failed assertion leaves only this function, and the calling test goes on.
    ASSERT_EQ(one.size(), 46u);
    ASSERT_EQ(two.size(), 46u);
    EXPECT_EQ(one.substr(0, 13), "\xB3 Ziplark   \x03");
    EXPECT_EQ(one[13], ' ');
    EXPECT_EQ(one[28], ' ');
    EXPECT_EQ(one.substr(29), "\x03   Version 3.1 \xB3");
    EXPECT_EQ(two.substr(0, 25), "\xB3 November 18, 1995      ");
    EXPECT_NE(two[25], ' ');
    EXPECT_EQ(two.substr(44), " \xB3");
  }
};

TEST_F(BannerTest, BoxStandsOnTheFourRowsBelowTheCursor) {
  MoveCursor(1, 10);
  DrawBanner();
  EXPECT_EQ(Row(10), "");
  ExpectBoxAt(11);
  EXPECT_EQ(Row(15), "");
  EXPECT_EQ(job.bannerRow, 14);
  // The box is 46 columns wide, so the cursor rests one column past its right edge, on the bottom
  // border's row.
  EXPECT_EQ(CursorColumn(), 47);
  EXPECT_EQ(CursorRow(), 14);
}

TEST_F(BannerTest, TheRestOfTheCursorsRowStaysAsItWas) {
  MoveCursor(1, 10);
  WriteText("Working. Please wait!");
  DrawBanner();
  EXPECT_EQ(Row(10), "Working. Please wait!");
  ExpectBoxAt(11);
  EXPECT_EQ(job.bannerRow, 14);
}

TEST_F(BannerTest, ColoursByColumnKeepTheBackground) {
  textAttribute = 0x17;
  DrawBanner();
  // 0x17 is background 1 with foreground 7. Only the foreground may change, so the border is
  // expected in 0x10 | 13 = 0x1D.
  const std::uint8_t background = 0x10;
  for (int column = 1; column <= 46; ++column) {
    EXPECT_EQ(At(column, 2).attribute, background | 13) << column;
    EXPECT_EQ(At(column, 5).attribute, background | 13) << column;
  }
  for (const Span& span : TextRowOne) {
    for (int column = span.first; column <= span.last; ++column) {
      EXPECT_EQ(At(column, 3).attribute, background | span.foreground) << column;
    }
  }
  for (const Span& span : TextRowTwo) {
    for (int column = span.first; column <= span.last; ++column) {
      EXPECT_EQ(At(column, 4).attribute, background | span.foreground) << column;
    }
  }
  // The colour of the last border stays set after the call; the 0x17 from before is not put back.
  EXPECT_EQ(textAttribute, background | 13);
}

TEST_F(BannerTest, OnTheBottomRowTheScreenScrollsFourTimes) {
  MoveCursor(1, 25);
  WriteText("old");
  DrawBanner();
  // Each of the four box rows scrolls the screen once, which lifts the text from row 25 to 21 and
  // leaves rows 22 to 25 to the box.
  EXPECT_EQ(Row(21), "old");
  ExpectBoxAt(22);
  EXPECT_EQ(job.bannerRow, 25);
  EXPECT_EQ(CursorColumn(), 47);
  EXPECT_EQ(ConsoleScreen().scrolls, 4);
}

TEST_F(BannerTest, MonochromeShowsTheWholeBoxInTheAttributeAtTheCall) {
  Start(80, 25, 'M');
  textAttribute = 0x07;
  DrawBanner();
  ExpectBoxAt(2);
  for (int row = 2; row <= 5; ++row) {
    for (int column = 1; column <= 46; ++column) EXPECT_EQ(At(column, row).attribute, 0x07);
  }
  EXPECT_EQ(textAttribute, 0x07);
}

// Each 46-column row runs over into a second row of six columns.
TEST_F(BannerTest, OnFortyColumnsEveryRowWraps) {
  Start(40, 25, 'C');
  DrawBanner();
  EXPECT_EQ(Row(2), TopBorder.substr(0, 40));
  EXPECT_EQ(Row(3), TopBorder.substr(40));
  EXPECT_EQ(Row(4).substr(0, 9), "\xB3 Ziplark");
  // These are characters 41 to 46 of the first text row. The four box rows take eight screen rows,
  // 2 to 9.
  EXPECT_EQ(Row(5), " 3.1 \xB3");
  EXPECT_EQ(Row(8), BottomBorder.substr(0, 40));
  EXPECT_EQ(Row(9), BottomBorder.substr(40));
  EXPECT_EQ(job.bannerRow, 9);
  EXPECT_EQ(CursorColumn(), 7);
  EXPECT_EQ(CursorRow(), 9);
}

}  // namespace
