// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_COLORS_H_
#define ZIPLARK_CONSOLE_COLORS_H_

#include <cstdint>

// The colours of the PC text palette that the screens use.
constexpr std::int16_t Red = 4;
constexpr std::int16_t LightGreen = 10;
constexpr std::int16_t LightCyan = 11;
constexpr std::int16_t LightRed = 12;
constexpr std::int16_t LightMagenta = 13;
constexpr std::int16_t Yellow = 14;
constexpr std::int16_t White = 15;

#endif  // ZIPLARK_CONSOLE_COLORS_H_
