// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_CHILD_START_H_
#define ZIPLARK_DOS_CHILD_START_H_

#include <sys/types.h>

// Starts the program arguments[0] with the run's environment and the
// signals as the run found them at start (TakeSignalsFoundAtStart). 0 and
// the child, or the errno of the failed start.
int StartChild(char* const arguments[], pid_t& child);

#endif  // ZIPLARK_DOS_CHILD_START_H_
