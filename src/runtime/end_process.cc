// SPDX-License-Identifier: MIT
#include <unistd.h>

#include "dos/dos.h"

// Nothing of the process is flushed: what the run shows has been given back
// before. A source whose mode ATTRIB changed gets it back whatever ended the
// run, a break during a child run included; a destination's lock is let go,
// as a job that an interpreter left running would otherwise hold it on.
void EndProcess(int exitCode) {
  RestoreFileMode();
  UnlockArchiveDirectory();
  _exit(exitCode & 0xFF);
}
