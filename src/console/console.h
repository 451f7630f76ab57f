// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_CONSOLE_H_
#define ZIPLARK_CONSOLE_CONSOLE_H_

#include <cstdint>
#include <string_view>

#include "console/display.h"

// The PC text console on which every screen is drawn. Rows and columns count
// from 1. Each write is on the user's terminal when it returns.

// Console start-up: opens the controlling terminal (or, without one, on a
// dumb terminal or in a background job, an 80 x 25 screen whose text goes to
// standard output at the end), takes the
// screen size, the start position and textAttribute. The Ctrl-C watch is
// started on its own (StartBreakWatch).
void StartConsole();
// The same on a terminal that is already open; the console takes the
// descriptor over.
void StartConsoleOnTerminal(int descriptor);

// Gives the terminal back as it was found. Both starts install it as a
// release routine, so that every end of the run calls it.
void ReleaseConsole();

// The attribute every written or cleared cell receives: bits 0-3 foreground,
// 4-6 background, 7 blink.
extern std::uint8_t textAttribute;

void WriteText(std::string_view text);
void WriteChar(std::uint8_t character);
void WriteNumber(long number);
void WriteLineEnd();
void ClearScreen();
void ClearToEndOfLine();
// Columns and rows outside 0 to 255 end the run with 201; a position off the
// screen leaves the cursor where it is.
void MoveCursor(int column, int row);
// Writes a line on standard error for whoever reads it instead of the
// screens; nothing when standard error is the terminal they are drawn on.
void WriteBesideScreen(std::string_view line);
std::uint8_t CursorRow();
std::uint8_t CursorColumn();

#endif  // ZIPLARK_CONSOLE_CONSOLE_H_
