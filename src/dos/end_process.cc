#include <unistd.h>

#include "dos/dos.h"

// Nothing of the process is flushed: what the run shows has been given back
// before.
void EndProcess(int exitCode) { _exit(exitCode & 0xFF); }
