// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_BREAK_SIGNALS_H_
#define ZIPLARK_DOSVIEW_BREAK_SIGNALS_H_

#include <signal.h>

// The signals by which a user or the system asks a program to stop short;
// on this host they stand for Ctrl-C and Ctrl-Break.
constexpr int BreakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

#endif  // ZIPLARK_DOSVIEW_BREAK_SIGNALS_H_
