// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_BREAK_WATCH_H_
#define ZIPLARK_DOS_BREAK_WATCH_H_

// Ctrl-C (SIGINT), Ctrl-Break (SIGQUIT), SIGTERM and SIGHUP raise one flag,
// each unless it was ignored at start.
void StartBreakWatch();
// True, and lowers the flag, when a break is pending.
bool TakeBreakFlag();
// Ends the run with 255 when a break is pending.
void CheckBreak();
// Swaps the run's signal handling with what was found at start: a child
// takes the dispositions found at start as it starts (TakeSignalsFoundAtStart),
// and the run's own handlers stay, so only a pending break is acted on here.
void SwapHandlers();

// In a child that still shares the run's memory, with every signal blocked,
// before it execs: each signal the run handles goes back to its disposition
// found at start, default or ignored, and the signal mask found at start is
// put back.
void TakeSignalsFoundAtStart();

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
// True when a SIGCONT came meanwhile: one sent to the run alone, not to its
// job, leaves the child stopped, and the run continues it.
void SetStopRoutine(void (*stop)());
bool StopWithChild();

#endif  // ZIPLARK_DOS_BREAK_WATCH_H_
