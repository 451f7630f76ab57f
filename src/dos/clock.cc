// SPDX-License-Identifier: MIT
#include <ctime>

#include "dos/dos.h"

ClockReading ReadClock() {
  CheckBreak();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // The last field counts whole hundredths of a second, 0 to 99, cut not rounded: 129'999'999 ns
  // gives 12.
  return ClockReading{local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(now.tv_nsec / 10'000'000)};
}
