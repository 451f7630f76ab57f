// SPDX-License-Identifier: MIT
#include "runtime/end_process.h"

#include <unistd.h>

// Nothing of the process is flushed: what the run shows, and what it held of
// the host, has been given back before (the release routines of EndRun).
void EndProcess(int exitCode) {
  _exit(exitCode & 0xFF);
}
