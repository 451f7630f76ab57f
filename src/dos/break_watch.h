#ifndef ZIPLARK_DOS_BREAK_WATCH_H_
#define ZIPLARK_DOS_BREAK_WATCH_H_

#include <spawn.h>

// Gives a child the signal mask found at start and default dispositions for
// every signal that had them at start.
void SetChildSignals(posix_spawnattr_t& attributes);

// Around a child run: a Ctrl-C or Ctrl-Break that the run saw while the
// child ran, and that ended the child, raises the break flag, so that the
// run does not go on with the next command as if nothing had happened.
void StartChildBreakWatch();
void EndChildBreakWatch(bool childEndedByBreak);

#endif  // ZIPLARK_DOS_BREAK_WATCH_H_
