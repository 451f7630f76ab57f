// SPDX-License-Identifier: MIT
#include "dosview/ascii_case.h"

std::string UpperCasedAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The sizes must agree first, since the loop indexes b by the length of a; a mere prefix is
  // unequal.
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    if (UpperAscii(a[index]) != UpperAscii(b[index])) return false;
  }
  return true;
}
