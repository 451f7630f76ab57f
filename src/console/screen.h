// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_SCREEN_H_
#define ZIPLARK_CONSOLE_SCREEN_H_

#include <cstdint>
#include <string>
#include <vector>

// A model of the PC text screen with the console's character rules. It knows
// nothing of terminals: the console draws it on one.
struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  bool operator==(const Cell&) const = default;
};

struct Screen {
  int columns = 80;
  int rows = 25;
  std::vector<Cell> cells;  // rows * columns, row-major
  int cursorColumn = 1;
  int cursorRow = 1;
  std::uint8_t attribute = 0x07;
  // Counts of events a renderer must replay: bells sounded, rows scrolled.
  long bells = 0;
  long scrolls = 0;
  // The rows the run has drawn: from the row it began on (moved up as rows
  // scroll off, row 1 after a clear) to the lowest one written (0: none).
  int topRow = 1;
  int lowestRow = 0;
  // When set, the run's rows that scroll off the top are kept here, oldest
  // first.
  bool keepScrolledRows = false;
  std::vector<std::vector<Cell>> scrolledRows;
};

void ResetScreen(Screen& screen, int columns, int rows);
Cell& CellAt(Screen& screen, int column, int row);
const Cell& CellAt(const Screen& screen, int column, int row);

// False for the four control bytes 7, 8, 10 and 13; every other byte is
// shown as its glyph.
bool IsGlyphByte(std::uint8_t byte);
// Writes one byte by the character rules (7 bell, 8 backspace, 10 line feed,
// 13 carriage return, any other a glyph).
void PutByte(Screen& screen, std::uint8_t byte);
void ScrollUp(Screen& screen);
void ClearWholeScreen(Screen& screen);
void ClearToRowEnd(Screen& screen);
// Off the screen (0 or beyond the last, in either): nothing happens.
void PlaceCursor(Screen& screen, int column, int row);

// A row's characters with trailing blanks cut (for tests and the text dump).
std::string RowText(const Screen& screen, int row);
std::string RowText(const std::vector<Cell>& row);

#endif  // ZIPLARK_CONSOLE_SCREEN_H_
