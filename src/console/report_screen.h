// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_REPORT_SCREEN_H_
#define ZIPLARK_CONSOLE_REPORT_SCREEN_H_

#include <string_view>

// What the setup error screen and the abort report write alike.

// Writes the text and ends the line.
void WriteLine(std::string_view text);

// Draws the banner below the report, gives the console back the attribute
// and the cursor found at start, and ends the run with 1.
[[noreturn]] void CloseReportScreen();

#endif  // ZIPLARK_CONSOLE_REPORT_SCREEN_H_
