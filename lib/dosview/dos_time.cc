// SPDX-License-Identifier: MIT
#include "dosview/dos_time.h"

namespace {

constexpr int FirstDosYear = 1980;
// 1980 plus 127, the most that the date's seven year bits hold.
constexpr int LastDosYear = 2107;

}  // namespace

DosDateTime DosDateTimeOf(std::time_t moment) {
  std::tm local{};
  if (localtime_r(&moment, &local) == nullptr || local.tm_year + 1900 < FirstDosYear) {
    // Month and day count from 1, so 1 January 1980 is 21h, not zero.
    return DosDateTime{static_cast<std::uint16_t>((1 << 5) | 1), 0};
  }
  if (local.tm_year + 1900 > LastDosYear) {
    local = std::tm{};
    local.tm_year = LastDosYear - 1900;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 58;
  }
  DosDateTime stamp;
  // 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 586Fh.
  stamp.date = static_cast<std::uint16_t>(((local.tm_year + 1900 - FirstDosYear) << 9) |
                                          ((local.tm_mon + 1) << 5) | local.tm_mday);
  // A leap second counts as the last step of its minute.
  const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
  stamp.time =
      static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (seconds / 2));
  return stamp;
}

std::uint32_t DosStampOf(std::time_t moment) {
  const DosDateTime stamp = DosDateTimeOf(moment);
  // The cast comes before the shift because a 16-bit date promotes to int, and dates from 2044 on
  // would reach its sign bit.
  return (static_cast<std::uint32_t>(stamp.date) << 16) | stamp.time;
}
