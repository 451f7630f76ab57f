// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_DISPLAY_H_
#define ZIPLARK_CONSOLE_DISPLAY_H_

#include <cstdint>
#include <string_view>

// The system's own display routines: the kind of display, the cursor and
// the colour of what is written.
void DetectDisplay();
void HideCursor();
void SetCursorShape(std::uint8_t style);
void SetColor(std::int16_t color);
void WriteColored(std::int16_t color, std::string_view text);

#endif  // ZIPLARK_CONSOLE_DISPLAY_H_
