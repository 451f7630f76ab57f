// SPDX-License-Identifier: MIT
#include "dos/child_start.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "dos/break_watch.h"

// The child shares the run's memory until it has exec'd, which spares
// copying or mapping anything for it; the run's signals stay blocked
// meanwhile, so that none of its handlers can run in the child. It starts
// with no room for a core file, which would land in the user's directory:
// a Ctrl-\ can come before the program could forbid one itself.
int StartChild(char* const arguments[], pid_t& child) {
  struct rlimit noCore {};
  getrlimit(RLIMIT_CORE, &noCore);
  noCore.rlim_cur = 0;
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &before);
  volatile int startError = 0;
  const pid_t started = vfork();
  if (started == 0) {
    setrlimit(RLIMIT_CORE, &noCore);
    TakeSignalsFoundAtStart();
    execve(arguments[0], arguments, environ);
    startError = errno;
    _exit(127);
  }
  const int forkError = errno;
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (started < 0) return forkError;
  if (startError != 0) {
    while (waitpid(started, nullptr, 0) < 0 && errno == EINTR) {
    }
    return startError;
  }
  child = started;
  return 0;
}
