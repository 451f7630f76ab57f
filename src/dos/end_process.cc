#include <unistd.h>

#include "dos/dos.h"

// Nothing of the process is flushed: what the run shows has been given back
// before. A destination's lock is let go first, as a job that an interpreter
// left running would otherwise hold it on.
void EndProcess(int exitCode) {
  UnlockArchiveDirectory();
  _exit(exitCode & 0xFF);
}
