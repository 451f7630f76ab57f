// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>

#include "dos/dos.h"
#include "dosview/break_signals.h"
#include "dosview/descriptor_info.h"
#include "dosview/directory_lock.h"
#include "dosview/dos_names.h"
#include "runtime/end_run.h"

namespace {

int lockedDirectory = -1;

// One wait for the lock that Ctrl-C, Ctrl-Break and the termination signals
// interrupt: their handlers restart system calls otherwise.
int WaitOnceForLock(int descriptor) {
  struct sigaction kept[std::size(BreakSignals)];
  for (std::size_t i = 0; i < std::size(BreakSignals); ++i) {
    sigaction(BreakSignals[i], nullptr, &kept[i]);
    struct sigaction interrupting = kept[i];
    interrupting.sa_flags &= ~SA_RESTART;
    sigaction(BreakSignals[i], &interrupting, nullptr);
  }
  const int result = flock(descriptor, LOCK_EX);
  const int error = errno;
  for (std::size_t i = 0; i < std::size(BreakSignals); ++i)
    sigaction(BreakSignals[i], &kept[i], nullptr);
  return result == 0 ? 0 : error;
}

}  // namespace

// The lock goes at every end of the run, as a job that an interpreter left
// running would otherwise hold it on.
void LockArchiveDirectory(std::string_view archiveName) {
  InstallReleaseRoutine(UnlockArchiveDirectory);
  UnlockArchiveDirectory();
  CheckBreak();
  // Only the directory is looked up: whether the archive is there yet does
  // not matter to the lock.
  std::string directory;
  std::string name;
  SplitDosPath(Text<79>(archiveName).View(), directory, name);
  ResolvedPath resolved;
  if (ResolveDosPath(directory, resolved) != 0) return;
  // Left open across the launch on purpose: the archiver takes the lock over.
  const int descriptor =
      AboveShellDescriptors(open(resolved.hostPath.c_str(), O_RDONLY | O_DIRECTORY));
  if (descriptor < 0) return;
  int waited = flock(descriptor, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
  // A run started by one that holds this directory never waits for the run
  // that waits for it: it works under that one's lock, as its archiver does,
  // or, where an interpreter in between closed the lock's descriptor, stays
  // unlocked and leaves its archiver to refuse.
  if (waited == EWOULDBLOCK && InheritedLockOn(descriptor) != InheritedLock::None) {
    close(descriptor);
    return;
  }
  if (waited == EWOULDBLOCK) {
    while ((waited = WaitOnceForLock(descriptor)) == EINTR) CheckBreak();
  }
  if (waited != 0) {
    close(descriptor);
    return;
  }
  lockedDirectory = descriptor;
  setenv(DirectoryLockVariable, DirectoryLockValue(descriptor).c_str(), 1);
}

void UnlockArchiveDirectory() {
  if (lockedDirectory < 0) return;
  unsetenv(DirectoryLockVariable);
  // A job that the interpreter left running may hold the descriptor still:
  // the lock goes now, not with the last descriptor of it.
  flock(lockedDirectory, LOCK_UN);
  close(lockedDirectory);
  lockedDirectory = -1;
}
