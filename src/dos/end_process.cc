#include <unistd.h>

#include "dos/dos.h"

// Nothing of the process is flushed: what the run shows has been given back
// before. A source whose mode ATTRIB changed gets it back whatever ended the
// run, a break during a child run included.
void EndProcess(int exitCode) {
  RestoreFileMode();
  _exit(exitCode & 0xFF);
}
