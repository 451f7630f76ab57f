// SPDX-License-Identifier: MIT
#include "support/screen_text.h"

namespace {

// Checks that screen rows hold a banner box 46 columns wide: both borders must match in full, the
// two middle rows only at their start and end.
std::string Repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

}  // namespace

bool BannerAt(const std::vector<std::string>& rows, int top) {
  // Four rows are read, so top 5 needs at least 8 rows.
  if (top < 1 || static_cast<int>(rows.size()) < top + 3) return false;
  const std::string bar = "\u2502";
  auto row = [&](int offset) { return rows[top - 1 + offset]; };
  return row(0) == "\u250c" + Repeat("\u2500", 44) + "\u2510" &&
         row(1).starts_with(bar + " Ziplark   \u2665") && row(1).ends_with("Version 3.1 " + bar) &&
         row(2).starts_with(bar + " November 18, 1995      ") && row(2).ends_with(" " + bar) &&
         row(3) == "\u2514" + Repeat("\u2500", 44) + "\u2518";
}
