// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_SUPPORT_SCREEN_TEXT_H_
#define ZIPLARK_TESTS_SUPPORT_SCREEN_TEXT_H_

#include <string>
#include <vector>

// True when the four rows from top (counted from 1) hold the banner box.
bool BannerAt(const std::vector<std::string>& rows, int top);

#endif  // ZIPLARK_TESTS_SUPPORT_SCREEN_TEXT_H_
