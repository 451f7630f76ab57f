// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_ASCII_CASE_H_
#define ZIPLARK_DOSVIEW_ASCII_CASE_H_

#include <string>
#include <string_view>

// DOS compares names ignoring the case of a to z only.
constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string UpperCasedAscii(std::string_view text);
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

#endif  // ZIPLARK_DOSVIEW_ASCII_CASE_H_
