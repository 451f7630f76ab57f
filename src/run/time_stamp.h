// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUN_TIME_STAMP_H_
#define ZIPLARK_RUN_TIME_STAMP_H_

#include "dos/dos.h"
#include "run/text.h"

// hh:mm:ss:cc on a 12-hour clock from 00 to 12, no AM or PM mark.
Text<11> FormatTimeStamp(const ClockReading& reading);

// job.stopTime := the time of day now.
void TimeStamp();

#endif  // ZIPLARK_RUN_TIME_STAMP_H_
