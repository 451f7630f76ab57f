// SPDX-License-Identifier: MIT
#include "doscmd/redirection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "dosview/ascii_case.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"

namespace {

enum class DeviceKind { None, Console, Null };

// Only the last part of the path decides. The extension is cut off before the comparison, so
// con.txt compares as con; without a dot, find gives npos and substr keeps the whole name.
DeviceKind DeviceNamed(const std::string& dosPath) {
  std::string directory;
  std::string name;
  SplitDosPath(dosPath, directory, name);
  if (!IsDeviceName(name)) return DeviceKind::None;
  return EqualIgnoringAsciiCase(name.substr(0, name.find('.')), "CON") ? DeviceKind::Console
                                                                       : DeviceKind::Null;
}

// Takes over descriptor and closes it whether or not dup2 succeeds. It reads errno for a failed
// open, so that open must be the last call before it. dup2 leaves close-on-exec off on the handle,
// so a program started later inherits it although the files are opened with O_CLOEXEC.
int MoveOnto(int descriptor, int handle) {
  if (descriptor < 0) return DosErrorFromErrno(errno, DosOperation::Open);
  // The error is worked out before close, which may change errno.
  const int moved = dup2(descriptor, handle) < 0 ? DosErrorFromErrno(errno, DosOperation::Open) : 0;
  close(descriptor);
  return moved;
}

// Output that nobody reads needs no line buffering: a buffer of its own
// spares the stream its look at what it writes to.
int DiscardOutput() {
  const int moved = MoveOnto(open("/dev/null", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
  // Static, because the stream goes on using the buffer after this function returns.
  static char buffer[BUFSIZ];
  if (moved == 0) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  return moved;
}

}  // namespace

int RedirectOutput(const std::string& target, bool append) {
  switch (DeviceNamed(target)) {
    case DeviceKind::Console:
      return 0;
    case DeviceKind::Null:
      return DiscardOutput();
    case DeviceKind::None:
      break;
  }
  ResolvedPath resolved;
  const int found = ResolveDosPath(target, resolved);
  // A missing file is no failure here, since the open below creates it.
  if (found != 0 && found != DosFileNotFound) return found;
  std::string directory;
  std::string name;
  SplitDosPath(target, directory, name);
  if (HasWildcard(name) || resolved.hostPath.empty()) return DosAccessDenied;
  if (resolved.exists) {
    // DOS will not write over a read-only file or a directory, even for root.
    struct stat status;
    if (stat(resolved.hostPath.c_str(), &status) != 0)
      return DosErrorFromErrno(errno, DosOperation::Open);
    if (S_ISDIR(status.st_mode) || (status.st_mode & S_IWUSR) == 0) return DosAccessDenied;
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  return MoveOnto(open(resolved.hostPath.c_str(), flags, 0666), STDOUT_FILENO);
}

int RedirectInput(const std::string& source) {
  switch (DeviceNamed(source)) {
    case DeviceKind::Console:
      return 0;
    case DeviceKind::Null:
      return MoveOnto(open("/dev/null", O_RDONLY | O_CLOEXEC), STDIN_FILENO);
    case DeviceKind::None:
      break;
  }
  ResolvedPath resolved;
  const int found = ResolveDosPath(source, resolved);
  // Unlike output, input needs a file that exists, so not found is returned too.
  if (found != 0) return found;
  struct stat status;
  if (stat(resolved.hostPath.c_str(), &status) != 0)
    return DosErrorFromErrno(errno, DosOperation::Open);
  // A directory can be opened for reading, so it has to be turned away before the open.
  if (S_ISDIR(status.st_mode)) return DosFileNotFound;
  return MoveOnto(open(resolved.hostPath.c_str(), O_RDONLY | O_CLOEXEC), STDIN_FILENO);
}
