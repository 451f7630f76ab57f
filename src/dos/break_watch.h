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

#endif  // ZIPLARK_DOS_BREAK_WATCH_H_
