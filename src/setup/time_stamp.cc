// SPDX-License-Identifier: MIT
#include "setup/time_stamp.h"

#include "runtime/job_state.h"

namespace {

// Formats a clock reading as four two-digit groups with colons between them, eleven characters for
// values below 100, and keeps the present time in job.stopTime.
void AppendTwoDigits(Text<11>& stamp, int value) {
  if (value < 10) stamp.Append('0');
  if (value >= 10) stamp.Append(static_cast<char>('0' + value / 10));
  stamp.Append(static_cast<char>('0' + value % 10));
}

}  // namespace

Text<11> FormatTimeStamp(const ClockReading& reading) {
  // Only 13 and above wrap, so 15 gives 03 while 0 and 12 stay.
  int hours = reading.hours > 12 ? reading.hours - 12 : reading.hours;
  Text<11> stamp;
  AppendTwoDigits(stamp, hours);
  stamp.Append(':');
  AppendTwoDigits(stamp, reading.minutes);
  stamp.Append(':');
  AppendTwoDigits(stamp, reading.seconds);
  stamp.Append(':');
  AppendTwoDigits(stamp, reading.hundredths);
  return stamp;
}

void TimeStamp() {
  job.stopTime = FormatTimeStamp(ReadClock());
}
