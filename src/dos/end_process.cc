#include <unistd.h>

#include "console/console.h"
#include "dos/dos.h"

// The console gives back the terminal and whatever it still holds; nothing
// else of the process is flushed.
void EndProcess(int exitCode) {
  ReleaseConsole();
  _exit(exitCode & 0xFF);
}
