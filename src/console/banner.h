// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_BANNER_H_
#define ZIPLARK_CONSOLE_BANNER_H_

constexpr int BoxWidth = 44;

// Draws the boxed banner below the cursor's row and sets job.bannerRow to
// the row of its bottom border.
void DrawBanner();

#endif  // ZIPLARK_CONSOLE_BANNER_H_
