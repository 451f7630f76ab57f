// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "dos/file_access.h"
#include "dos/file_aside.h"
#include "dosview/dos_errors.h"
#include "runtime/io_result.h"

namespace {

// The same entry with nothing about it changed: no other name, no write, no
// new mode. A rename changes the change time of what it moves, so after the
// move aside that time is left out; the check before the move has taken it.
bool Unchanged(const struct stat& found, const struct stat& now, bool withChangeTime) {
  return found.st_dev == now.st_dev && found.st_ino == now.st_ino && found.st_mode == now.st_mode &&
         found.st_nlink == now.st_nlink && found.st_size == now.st_size &&
         found.st_mtim.tv_sec == now.st_mtim.tv_sec &&
         found.st_mtim.tv_nsec == now.st_mtim.tv_nsec &&
         (!withChangeTime || (found.st_ctim.tv_sec == now.st_ctim.tv_sec &&
                              found.st_ctim.tv_nsec == now.st_ctim.tv_nsec));
}

// A lease taken again fails while any other open file description has the
// file open for writing, or one is being opened so (its open waits for the
// lease): nothing can have written since the proof began.
bool NoWriter(const SourceFile& source) {
  if (!source.leased || S_ISLNK(source.found.st_mode)) return true;
  return fcntl(source.descriptor, F_SETLEASE, F_RDLCK) == 0;
}

// Why no window is left: the name's file is moved aside first (MoveAside),
// so from then on no other program reaches it by that name, and a file that
// arrives there meanwhile is not touched. Only then is the file under the
// hidden name compared with the proof's and checked for writers, and only
// that hidden name, which no one else uses, is removed. A file found to be
// another goes back (PutBack).
int RemoveUnchanged(const SourceFile& source) {
  struct stat now;
  if (fstatat(AT_FDCWD, source.hostPath.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    return DosErrorFromErrno(errno, DosOperation::Remove);
  }
  if (!Unchanged(source.found, now, true)) return DosFileNotFound;
  // A link is removed as itself, and what it names stays, read-only or not.
  if (!S_ISLNK(now.st_mode) && IsReadOnly(source.hostPath, now.st_mode)) return DosAccessDenied;
  return RemoveMovedAside(source.hostPath, [&source](const struct stat& moved) {
    return Unchanged(source.found, moved, false) && NoWriter(source);
  });
}

}  // namespace

int OpenSourceFile(std::string_view name, SourceFile& source) {
  CheckBreak();
  source = SourceFile{};
  ResolvedPath resolved;
  int error = ResolveFileName(Text<79>(name).View(), resolved);
  if (error != 0) return error;
  source.hostPath = resolved.hostPath;
  source.descriptor = open(source.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (source.descriptor < 0) return DosErrorFromErrno(errno, DosOperation::Open);
  // A lease breaks at another program's open for writing; its signal is one
  // that the run leaves at its default, which is to ignore it.
  fcntl(source.descriptor, F_SETSIG, SIGURG);
  if (fcntl(source.descriptor, F_SETLEASE, F_RDLCK) == 0) {
    source.leased = true;
  } else if (errno == EAGAIN) {
    return DosSharingViolation;
  }
  if (fstatat(AT_FDCWD, source.hostPath.c_str(), &source.found, AT_SYMLINK_NOFOLLOW) != 0 ||
      fstat(source.descriptor, &source.content) != 0) {
    return DosErrorFromErrno(errno, DosOperation::Open);
  }
  // The name must still hold what was opened, or a link to it.
  if (!S_ISLNK(source.found.st_mode) && (source.found.st_dev != source.content.st_dev ||
                                         source.found.st_ino != source.content.st_ino)) {
    return DosFileNotFound;
  }
  return 0;
}

void RemoveSourceFile(const SourceFile& source) {
  CheckBreak();
  const int error = source.descriptor < 0 ? DosFileNotOpen : RemoveUnchanged(source);
  if (error != 0) SetIoResult(error);
}

void CloseSourceFile(SourceFile& source) {
  if (source.descriptor >= 0) close(source.descriptor);
  source.descriptor = -1;
}
