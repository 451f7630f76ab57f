#ifndef ZIPLARK_CONSOLE_TERMINAL_H_
#define ZIPLARK_CONSOLE_TERMINAL_H_

#include <cstdint>
#include <string_view>

#include "console/screen.h"

// The user's terminal, on which the console replays what happens to its
// model screen. Everything is queued and goes out in one write at
// SendToTerminal. Without an attached terminal every routine does nothing.

// Takes over an open terminal: keys are no longer echoed, the model is sized
// to the terminal and its cursor put where the terminal's is.
void AttachTerminal(int descriptor, Screen& screen);
// Gives the terminal back its settings and normal colours and a visible
// cursor, and closes it.
void DetachTerminal();

void DrawGlyph(std::uint8_t byte, std::uint8_t attribute, int column, int row);
// The model scrolled up one row, its new bottom row blank in attribute.
void DrawScroll(std::uint8_t attribute);
void DrawBell();
void DrawClearedScreen(std::uint8_t attribute);
void DrawClearedRowEnd(std::uint8_t attribute, int column, int row);
void DrawCursor(int column, int row);
void QueueControl(std::string_view sequence);

void SendToTerminal();
// Throws away the keys typed but not yet read.
void DiscardTypedKeys();

#endif  // ZIPLARK_CONSOLE_TERMINAL_H_
