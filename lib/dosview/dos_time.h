// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_DOS_TIME_H_
#define ZIPLARK_DOSVIEW_DOS_TIME_H_

#include <cstdint>
#include <ctime>

// A file time as DOS keeps it: local time in two-second steps, 1980 to 2107.
struct DosDateTime {
  std::uint16_t date = 0;  // year - 1980 in bits 9-15, month 5-8, day 0-4
  std::uint16_t time = 0;  // hours in bits 11-15, minutes 5-10, seconds / 2 in 0-4
};

// Times outside DOS's range become its first or last moment.
DosDateTime DosDateTimeOf(std::time_t moment);

// Date and time as one number that orders as the moments do.
std::uint32_t DosStampOf(std::time_t moment);

#endif  // ZIPLARK_DOSVIEW_DOS_TIME_H_
