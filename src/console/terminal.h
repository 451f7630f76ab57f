// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_TERMINAL_H_
#define ZIPLARK_CONSOLE_TERMINAL_H_

#include <cstdint>
#include <string_view>

#include "console/screen.h"

// The user's terminal, on which the console replays what happens to its
// model screen. Everything is queued and goes out in one write at
// SendToTerminal. Without an attached terminal every routine does nothing.

// False when the process is a background job of that terminal.
bool TerminalInForeground(int descriptor);

// Takes over an open terminal: keys are no longer echoed, the model is sized
// to the terminal (25 rows at least) and its cursor put where the terminal's
// is. The terminal shows the part of the model around its cursor and draws
// it again whenever it has to (see SendToTerminal).
void AttachTerminal(int descriptor, Screen& screen);
// Gives the terminal back its settings and normal colours and a visible
// cursor, and closes it.
void DetachTerminal();
// False when the terminal could not show all the run has drawn: it was
// away (stopped, in the background), hung up, or showed only part of it.
bool TerminalShowsTheScreen();
// Whether attributes are shown in colour; without colour every cell is
// drawn in the terminal's own.
void SetTerminalColors(bool colored);

void DrawGlyph(std::uint8_t byte, std::uint8_t attribute, int column, int row);
// The model scrolled up one row, its new bottom row blank in attribute.
void DrawScroll(std::uint8_t attribute);
void DrawBell();
void DrawClearedScreen(std::uint8_t attribute);
void DrawClearedRowEnd(std::uint8_t attribute, int column, int row);
void DrawCursor(int column, int row);
// Shows or hides the cursor, after the given shape sequence.
void DrawCursorShown(bool shown, std::string_view shape);

// Sends what is queued. Ctrl-Z, SIGCONT and SIGWINCH take effect here: the
// terminal is given back before the process stops, and the model redrawn
// once the process is the foreground job again or the terminal was resized.
// A background job sends nothing; without a terminal Ctrl-Z only stops.
void SendToTerminal();
// Throws away the keys typed but not yet read.
void DiscardTypedKeys();

#endif  // ZIPLARK_CONSOLE_TERMINAL_H_
