// SPDX-License-Identifier: MIT
#include "dos/file_aside.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"

namespace {

// Takes a file out of reach by renaming it within its own directory, then deletes it or returns
// it. RemoveMovedAside drives the sequence: MoveAside finds a hidden name, the caller's test
// judges the status read under that name, and PutBack undoes the move when the test or the unlink
// fails.
std::string DirectoryOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? "." : hostPath.substr(0, slash);
}

}  // namespace

int MoveAside(const std::string& hostPath, std::string& aside) {
  // Outlives the call, so a number already tried is not tried again.
  static unsigned attempt = 0;
  for (int tries = 0; tries < 16; ++tries) {
    aside = JoinHostPath(DirectoryOf(hostPath),
                         ".ziplark-" + std::to_string(getpid()) + "-" + std::to_string(++attempt));
    if (renameat2(AT_FDCWD, hostPath.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return 0;
    // EINVAL here means the flag is unsupported. Plain rename would replace an existing file,
    // hence the lookup first.
    if (errno == EINVAL) {
      struct stat taken;
      if (fstatat(AT_FDCWD, aside.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
      if (renameat(AT_FDCWD, hostPath.c_str(), AT_FDCWD, aside.c_str()) == 0) return 0;
    }
    if (errno != EEXIST) return DosErrorFromErrno(errno, DosOperation::Remove);
  }
  return DosAccessDenied;
}

void PutBack(const std::string& aside, const std::string& hostPath) {
  if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, hostPath.c_str(), RENAME_NOREPLACE) == 0) return;
  // linkat fails when the name exists, which keeps the no-replace rule without the flag.
  if (errno == EINVAL && linkat(AT_FDCWD, aside.c_str(), AT_FDCWD, hostPath.c_str(), 0) == 0) {
    unlinkat(AT_FDCWD, aside.c_str(), 0);
  }
}

int RemoveMovedAside(const std::string& hostPath,
                     const std::function<bool(const struct stat& moved)>& isTheFile) {
  std::string aside;
  const int moved = MoveAside(hostPath, aside);
  if (moved != 0) return moved;
  // Stands when the status cannot be read or the test refuses it.
  int error = DosFileNotFound;
  struct stat status;
  if (fstatat(AT_FDCWD, aside.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && isTheFile(status)) {
    if (unlinkat(AT_FDCWD, aside.c_str(), 0) == 0) return 0;
    error = DosErrorFromErrno(errno, DosOperation::Remove);
  }
  PutBack(aside, hostPath);
  return error;
}
