// SPDX-License-Identifier: MIT
#include "console/screen.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Drives the screen model directly, with no terminal: bytes go in one by one, and the cells, row
// texts, cursor and scroll count are read back. SetUp gives each test a fresh screen of 80 columns
// and 25 rows; a test that needs another size resets it again. Columns and rows count from 1, with
// the column first. Placing the cursor and setting the attribute come before the bytes they are
// meant to affect.
class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetScreen(screen, 80, 25); }

  void Put(const std::string& bytes) {
    for (char byte : bytes) PutByte(screen, static_cast<std::uint8_t>(byte));
  }
  void ExpectCursor(int column, int row) {
    EXPECT_EQ(screen.cursorColumn, column);
    EXPECT_EQ(screen.cursorRow, row);
  }

  Screen screen;
};

TEST_F(ScreenTest, GlyphTakesTheAttributeAndMovesTheCursorRight) {
  PlaceCursor(screen, 10, 5);
  screen.attribute = 0x1E;
  Put("A");
  EXPECT_EQ(CellAt(screen, 10, 5), (Cell{'A', 0x1E}));
  ExpectCursor(11, 5);
}

// Only 7, 8, 10 and 13 are controls; a tab or a heart is a glyph like any.
TEST_F(ScreenTest, EveryOtherControlByteIsAGlyph) {
  // Built from a list because a string literal would end at the leading 0.
  const std::string bytes = {0, 3, 9, 11, 12, 14, 27, 31};
  Put(bytes);
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    // Eight bytes fill columns 1 to 8, which leaves the cursor in column 9.
    EXPECT_EQ(CellAt(screen, static_cast<int>(index) + 1, 1).character,
              static_cast<std::uint8_t>(bytes[index]));
  }
  ExpectCursor(static_cast<int>(bytes.size()) + 1, 1);
}

TEST_F(ScreenTest, BellIsCountedAndWritesNothing) {
  PlaceCursor(screen, 4, 3);
  Put("\a\a");
  EXPECT_EQ(screen.bells, 2);
  ExpectCursor(4, 3);
  EXPECT_EQ(RowText(screen, 3), "");
}

TEST_F(ScreenTest, BackspaceMovesLeftAndErasesNothing) {
  PlaceCursor(screen, 1, 3);
  Put("ab\b");
  ExpectCursor(2, 3);
  EXPECT_EQ(RowText(screen, 3), "ab");
  // From column 2 the first backspace reaches column 1 and the other two do nothing.
  Put("\b\b\b");
  ExpectCursor(1, 3);
}

TEST_F(ScreenTest, BackspaceInColumnOneNeverGoesToTheRowAbove) {
  Put("x\r\n\b");
  ExpectCursor(1, 2);
}

TEST_F(ScreenTest, LineFeedKeepsTheColumnAndCarriageReturnGoesToColumnOne) {
  PlaceCursor(screen, 7, 3);
  Put("\n");
  ExpectCursor(7, 4);
  Put("\r");
  ExpectCursor(1, 4);
}

TEST_F(ScreenTest, LineFeedOnTheBottomRowScrollsAndStaysThere) {
  Put("top");
  PlaceCursor(screen, 5, 25);
  // "last" fills columns 5 to 8. The line feed then moves the rows up instead of the cursor down,
  // so the text ends in row 24 and the cursor stays in column 9.
  Put("last\n");
  ExpectCursor(9, 25);
  EXPECT_EQ(screen.scrolls, 1);
  EXPECT_EQ(RowText(screen, 1), "");
  EXPECT_EQ(RowText(screen, 24), "    last");
  EXPECT_EQ(RowText(screen, 25), "");
}

TEST_F(ScreenTest, TheLastColumnWrapsAtOnce) {
  PlaceCursor(screen, 79, 2);
  // The "z" in column 80 moves the cursor to the next row at once, without waiting for another
  // glyph.
  Put("yz");
  ExpectCursor(1, 3);
  EXPECT_EQ(CellAt(screen, 80, 2).character, 'z');
  // A text as wide as the screen and a line end leave an empty row below.
  ResetScreen(screen, 80, 25);
  // The 80 signs already wrap to row 2, and the line end then goes on to row 3.
  Put(std::string(80, '=') + "\r\nnext");
  EXPECT_EQ(RowText(screen, 1), std::string(80, '='));
  EXPECT_EQ(RowText(screen, 2), "");
  EXPECT_EQ(RowText(screen, 3), "next");
}

TEST_F(ScreenTest, TheLastCellScrollsAndTheNewRowTakesTheBackground) {
  PlaceCursor(screen, 80, 25);
  screen.attribute = 0x1F;
  Put("!");
  ExpectCursor(1, 25);
  EXPECT_EQ(screen.scrolls, 1);
  EXPECT_EQ(CellAt(screen, 80, 24), (Cell{'!', 0x1F}));
  // The row that scrolls in is blank in the current attribute, not in the default one.
  for (int column = 1; column <= 80; ++column)
    EXPECT_EQ(CellAt(screen, column, 25), (Cell{' ', 0x1F}));
}

TEST_F(ScreenTest, ScrolledRowsAreKeptOldestFirstOnlyWhenAsked) {
  Put("first\r\nsecond");
  PlaceCursor(screen, 1, 25);
  // This scroll drops "first", as keeping is still off, and brings "second" to the top for the
  // next one.
  Put("\n");
  EXPECT_TRUE(screen.scrolledRows.empty());
  screen.keepScrolledRows = true;
  Put("\n");
  ASSERT_EQ(screen.scrolledRows.size(), 1u);
  EXPECT_EQ(RowText(screen.scrolledRows[0]), "second");
}

TEST_F(ScreenTest, OneRowScreenScrollsOnEveryLineEnd) {
  ResetScreen(screen, 3, 1);
  // "abc" fills the only row and scrolls it away, so "d" lands in column 1.
  Put("abcd");
  EXPECT_EQ(RowText(screen, 1), "d");
  ExpectCursor(2, 1);
}

TEST_F(ScreenTest, ClearFillsEverythingWithTheAttributeAndHomesTheCursor) {
  Put("text");
  PlaceCursor(screen, 40, 12);
  screen.attribute = 0x17;
  ClearWholeScreen(screen);
  ExpectCursor(1, 1);
  for (const Cell& cell : screen.cells) EXPECT_EQ(cell, (Cell{' ', 0x17}));
}

TEST_F(ScreenTest, ClearToRowEndBlanksFromTheCursorAndKeepsItInPlace) {
  Put("abcdef\r\nkeep");
  PlaceCursor(screen, 3, 1);
  screen.attribute = 0x40;
  ClearToRowEnd(screen);
  ExpectCursor(3, 1);
  EXPECT_EQ(RowText(screen, 1), "ab");
  EXPECT_EQ(CellAt(screen, 80, 1), (Cell{' ', 0x40}));
  // Cells left of the cursor keep the attribute they were written with.
  EXPECT_EQ(CellAt(screen, 2, 1).attribute, 0x07);
  PlaceCursor(screen, 1, 2);
  ClearToRowEnd(screen);
  EXPECT_EQ(RowText(screen, 2), "");
  ExpectCursor(1, 2);
}

TEST_F(ScreenTest, PlacingTheCursorOffTheScreenDoesNothing) {
  PlaceCursor(screen, 10, 10);
  // Each pair is column, then row, one step outside an edge; a bad value in either leaves both
  // unchanged.
  const int offScreen[][2] = {{0, 5}, {5, 0}, {81, 5}, {5, 26}, {0, 0}};
  for (const auto& position : offScreen) {
    PlaceCursor(screen, position[0], position[1]);
    ExpectCursor(10, 10);
  }
  PlaceCursor(screen, 80, 25);
  ExpectCursor(80, 25);
}

TEST_F(ScreenTest, RowTextCutsOnlyTrailingBlanks) {
  Put("  a b   ");
  EXPECT_EQ(RowText(screen, 1), "  a b");
}

}  // namespace
