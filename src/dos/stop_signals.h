#ifndef ZIPLARK_DOS_STOP_SIGNALS_H_
#define ZIPLARK_DOS_STOP_SIGNALS_H_

#include <signal.h>

// The signals by which a user or the system asks a program to stop; on this
// host they stand for Ctrl-C and Ctrl-Break.
constexpr int StopSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

#endif  // ZIPLARK_DOS_STOP_SIGNALS_H_
