// SPDX-License-Identifier: MIT
#include "setup/time_stamp.h"

#include <gtest/gtest.h>

// Checks that each field gets two digits and the hour wraps after 12: 13 becomes 01, while
// midnight stays 00.
TEST(TimeStamp, TwelveHourClockWithTwoDigitsEach) {
  struct Case {
    ClockReading reading;
    const char* stamp;
  } cases[] = {
      {{0, 5, 9, 7}, "00:05:09:07"},
      {{12, 0, 0, 0}, "12:00:00:00"},
      {{13, 45, 0, 50}, "01:45:00:50"},
      {{23, 59, 59, 99}, "11:59:59:99"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTimeStamp(c.reading).View(), c.stamp);
}
