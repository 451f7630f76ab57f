// SPDX-License-Identifier: MIT
#include "dos/break_watch.h"

#include <signal.h>

#include <csignal>

#include "dos/dos.h"
#include "dosview/break_signals.h"
#include "runtime/end_run.h"

namespace {

volatile std::sig_atomic_t breakPending = 0;
volatile std::sig_atomic_t stopPending = 0;
volatile std::sig_atomic_t continuePending = 0;
volatile std::sig_atomic_t resizePending = 0;
volatile std::sig_atomic_t continuesSeen = 0;

// Every signal that the run gives a handler of its own.
constexpr int HandledSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};

void RaiseBreakFlag(int) {
  breakPending = 1;
}

void RaiseTerminalFlag(int signal) {
  if (signal == SIGTSTP) stopPending = 1;
  if (signal == SIGCONT) {
    continuePending = 1;
    continuesSeen = continuesSeen + 1;
  }
  if (signal == SIGWINCH) resizePending = 1;
}

bool TakeFlag(volatile std::sig_atomic_t& flag) {
  if (flag == 0) return false;
  flag = 0;
  return true;
}

struct SignalsAtStart {
  sigset_t mask;
  sigset_t defaulted;
  sigset_t ignored;
};

SignalsAtStart RecordSignalsAtStart() {
  SignalsAtStart found;
  sigprocmask(SIG_SETMASK, nullptr, &found.mask);
  sigemptyset(&found.defaulted);
  sigemptyset(&found.ignored);
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0) continue;
    if (current.sa_handler == SIG_DFL) sigaddset(&found.defaulted, signal);
    if (current.sa_handler == SIG_IGN) sigaddset(&found.ignored, signal);
  }
  return found;
}

// Taken before main runs, so that nothing the run changes later counts as
// found at start.
const SignalsAtStart signalsAtStart = RecordSignalsAtStart();

// The console's way of stopping, which gives the terminal back first.
void (*stopRoutine)() = nullptr;

// A signal ignored at start, as under nohup or in a background job of a
// shell without job control, stays ignored for the run and its children.
bool Watched(int signal) {
  return sigismember(&signalsAtStart.ignored, signal) != 1;
}

struct sigaction Disposition(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return action;
}

}  // namespace

void StartBreakWatch() {
  struct sigaction watch = Disposition(RaiseBreakFlag);
  for (int signal : BreakSignals) {
    if (Watched(signal)) sigaction(signal, &watch, nullptr);
  }
  struct sigaction terminalWatch = Disposition(RaiseTerminalFlag);
  sigaction(SIGCONT, &terminalWatch, nullptr);
  sigaction(SIGWINCH, &terminalWatch, nullptr);
  if (sigismember(&signalsAtStart.defaulted, SIGTSTP) == 1)
    sigaction(SIGTSTP, &terminalWatch, nullptr);
}

bool TakeBreakFlag() {
  return TakeFlag(breakPending);
}
bool TakeStopFlag() {
  return TakeFlag(stopPending);
}
bool TakeContinueFlag() {
  return TakeFlag(continuePending);
}
bool TakeResizeFlag() {
  return TakeFlag(resizePending);
}

void StopProcess() {
  struct sigaction stop = Disposition(SIG_DFL);
  struct sigaction watch;
  sigaction(SIGTSTP, &stop, &watch);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &watch, nullptr);
}

void SetStopRoutine(void (*stop)()) {
  stopRoutine = stop;
}

bool StopWithChild() {
  const std::sig_atomic_t continuesBefore = continuesSeen;
  stopPending = 1;
  if (stopRoutine != nullptr) stopRoutine();
  // Without a terminal to give back, nobody took the flag.
  if (TakeStopFlag()) StopProcess();
  return continuesSeen != continuesBefore;
}

void CheckBreak() {
  if (TakeBreakFlag()) EndRun(255);
}

// The child meets Ctrl-C and Ctrl-Break with the dispositions found at
// start (TakeSignalsFoundAtStart) and deals with them as it will; for the
// run they still raise the flag, which takes effect once the child has
// ended, so that a stopped run never goes on with the next command.
// Termination requests do the same. Ctrl-Z only raises its flag as well: the
// run stops once the child has stopped (StopWithChild), having given the
// terminal back. The run's handlers are thus the ones it needs while a child
// runs, and a swap leaves them as they are.
void SwapHandlers() {
  CheckBreak();
}

void TakeSignalsFoundAtStart() {
  for (int signal : HandledSignals) {
    struct sigaction found {};
    found.sa_handler = sigismember(&signalsAtStart.ignored, signal) == 1 ? SIG_IGN : SIG_DFL;
    sigaction(signal, &found, nullptr);
  }
  sigprocmask(SIG_SETMASK, &signalsAtStart.mask, nullptr);
}
