// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_SETUP_TIME_STAMP_H_
#define ZIPLARK_SETUP_TIME_STAMP_H_

#include "dos/dos.h"
#include "runtime/text.h"

// hh:mm:ss:cc on a 12-hour clock from 00 to 12, no AM or PM mark.
Text<11> FormatTimeStamp(const ClockReading& reading);

// job.stopTime := the time of day now.
void TimeStamp();

#endif  // ZIPLARK_SETUP_TIME_STAMP_H_
