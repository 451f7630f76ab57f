#ifndef ZIPLARK_DOS_BREAK_WATCH_H_
#define ZIPLARK_DOS_BREAK_WATCH_H_

#include <spawn.h>

// Gives a child the signal mask found at start and default dispositions for
// every signal that had them at start.
void SetChildSignals(posix_spawnattr_t& attributes);

#endif  // ZIPLARK_DOS_BREAK_WATCH_H_
