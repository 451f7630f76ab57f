// SPDX-License-Identifier: MIT
#include "console/screen.h"

#include <algorithm>

namespace {

// Keeps a text screen in memory as a flat array of cells and changes it byte by byte. Glyphs go in
// at the cursor, which then advances, wraps and, on the bottom row, scrolls the screen by way of
// MoveDown and ScrollUp. Scrolls and clears also adjust topRow and lowestRow, which mark the run's
// own rows. ResetScreen must size the cells first, since the other functions index them unchecked.
constexpr std::uint8_t Bell = 7;
constexpr std::uint8_t Backspace = 8;
constexpr std::uint8_t LineFeed = 10;
constexpr std::uint8_t CarriageReturn = 13;

Cell Blank(const Screen& screen) {
  return Cell{' ', screen.attribute};
}

std::vector<Cell>::iterator RowStart(Screen& screen, int row) {
  return screen.cells.begin() + static_cast<std::ptrdiff_t>(row - 1) * screen.columns;
}

void MoveDown(Screen& screen) {
  if (screen.cursorRow == screen.rows) {
    ScrollUp(screen);
  } else {
    ++screen.cursorRow;
  }
}

std::string TextOf(std::vector<Cell>::const_iterator first,
                   std::vector<Cell>::const_iterator last) {
  std::string text;
  for (auto cell = first; cell != last; ++cell) text.push_back(static_cast<char>(cell->character));
  // A row of blanks gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

void ResetScreen(Screen& screen, int columns, int rows) {
  screen.columns = columns;
  screen.rows = rows;
  // Set before the cells are filled, because Blank reads it.
  screen.attribute = 0x07;
  screen.cells.assign(static_cast<std::size_t>(columns) * rows, Blank(screen));
  screen.cursorColumn = 1;
  screen.cursorRow = 1;
  screen.bells = 0;
  screen.scrolls = 0;
  screen.topRow = 1;
  screen.lowestRow = 0;
  screen.scrolledRows.clear();
}

Cell& CellAt(Screen& screen, int column, int row) {
  return screen.cells[static_cast<std::size_t>(row - 1) * screen.columns + (column - 1)];
}

const Cell& CellAt(const Screen& screen, int column, int row) {
  return screen.cells[static_cast<std::size_t>(row - 1) * screen.columns + (column - 1)];
}

bool IsGlyphByte(std::uint8_t byte) {
  return byte != Bell && byte != Backspace && byte != LineFeed && byte != CarriageReturn;
}

void PutByte(Screen& screen, std::uint8_t byte) {
  switch (byte) {
    case Bell:
      ++screen.bells;
      return;
    case Backspace:
      if (screen.cursorColumn > 1) --screen.cursorColumn;
      return;
    // The column stays, so starting a new line takes a carriage return too.
    case LineFeed:
      MoveDown(screen);
      return;
    case CarriageReturn:
      screen.cursorColumn = 1;
      return;
    default:
      CellAt(screen, screen.cursorColumn, screen.cursorRow) = Cell{byte, screen.attribute};
      // Noted before the cursor moves: if this glyph scrolls the screen, ScrollUp moves the mark
      // up along with it.
      screen.lowestRow = std::max(screen.lowestRow, screen.cursorRow);
      if (screen.cursorColumn < screen.columns) {
        ++screen.cursorColumn;
      } else {
        // The wrap comes at once: a glyph at column 80, row 25 of an 80 x 25 screen scrolls it and
        // leaves the cursor at column 1, row 25.
        screen.cursorColumn = 1;
        MoveDown(screen);
      }
  }
}

void ScrollUp(Screen& screen) {
  // Tested before topRow moves: with topRow 3, the first two scrolls drop rows from before the
  // run, and the third keeps its row.
  if (screen.keepScrolledRows && screen.topRow == 1) {
    screen.scrolledRows.emplace_back(RowStart(screen, 1), RowStart(screen, 2));
  }
  screen.topRow = std::max(1, screen.topRow - 1);
  screen.lowestRow = std::max(0, screen.lowestRow - 1);
  // A forward copy suits this overlap, as the target lies before the source.
  std::copy(RowStart(screen, 2), screen.cells.end(), RowStart(screen, 1));
  std::fill(RowStart(screen, screen.rows), screen.cells.end(), Blank(screen));
  ++screen.scrolls;
}

// Rows already kept in scrolledRows and the event counts survive a clear.
void ClearWholeScreen(Screen& screen) {
  std::fill(screen.cells.begin(), screen.cells.end(), Blank(screen));
  screen.cursorColumn = 1;
  screen.cursorRow = 1;
  screen.topRow = 1;
  screen.lowestRow = 0;
}

void ClearToRowEnd(Screen& screen) {
  auto rowStart = RowStart(screen, screen.cursorRow);
  std::fill(rowStart + (screen.cursorColumn - 1), rowStart + screen.columns, Blank(screen));
  screen.lowestRow = std::max(screen.lowestRow, screen.cursorRow);
}

void PlaceCursor(Screen& screen, int column, int row) {
  if (column < 1 || column > screen.columns || row < 1 || row > screen.rows) return;
  screen.cursorColumn = column;
  screen.cursorRow = row;
}

std::string RowText(const Screen& screen, int row) {
  auto rowStart = screen.cells.cbegin() + static_cast<std::ptrdiff_t>(row - 1) * screen.columns;
  return TextOf(rowStart, rowStart + screen.columns);
}

std::string RowText(const std::vector<Cell>& row) {
  return TextOf(row.cbegin(), row.cend());
}
