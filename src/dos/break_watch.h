#ifndef ZIPLARK_DOS_BREAK_WATCH_H_
#define ZIPLARK_DOS_BREAK_WATCH_H_

#include <spawn.h>

// Gives a child the signal mask found at start and default dispositions for
// every signal that had them at start.
void SetChildSignals(posix_spawnattr_t& attributes);

// Ctrl-Z (SIGTSTP), SIGCONT and SIGWINCH, watched from StartBreakWatch on,
// each raise a flag of their own for the console; taking one lowers it.
bool TakeStopFlag();
bool TakeContinueFlag();
bool TakeResizeFlag();
// Stops the process as Ctrl-Z would have; returns once it is continued.
void StopProcess();
// A child that stopped stops the run too, so that the shell sees the whole
// job stopped; returns once the run is continued. The stop routine, which
// the console sets, is called with the stop flag raised: it gives the
// terminal back and stops, and takes the terminal again when continued.
void SetStopRoutine(void (*stop)());
void StopWithChild();

#endif  // ZIPLARK_DOS_BREAK_WATCH_H_
