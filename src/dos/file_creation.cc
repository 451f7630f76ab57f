// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/dos.h"
#include "dos/file_access.h"
#include "dos/text_files.h"
#include "dosview/dos_errors.h"
#include "dosview/full_io.h"
#include "runtime/io_result.h"

namespace {

bool (*takeOverTest)(std::string_view content) = nullptr;

// Anything longer is no file the take-over test is meant for.
constexpr std::size_t TakeOverLimit = 4096;

// False when the file cannot be read or holds more than TakeOverLimit bytes.
bool ReadSmallFile(int descriptor, std::string& content) {
  content.resize(TakeOverLimit + 1);
  const ssize_t got = ReadFully(descriptor, content.data(), content.size());
  if (got < 0) return false;
  content.resize(static_cast<std::size_t>(got));
  return content.size() <= TakeOverLimit;
}

// A file that may be taken over is locked while its run lives, so that only
// a dead run's file is ever taken: the lock is taken before anything is read
// or written, and it must be on the one file of that name, with no name
// elsewhere through which a rewrite would reach another file. It is held on
// a descriptor of its own, open for reading only (a disk can still be made
// read-only under a live run), that no close reaches and no child gets, so
// it lasts until the process ends.
bool LockAsOnlyName(int held, const std::string& hostPath) {
  struct stat status;
  struct stat named;
  return flock(held, LOCK_EX | LOCK_NB) == 0 && fstat(held, &status) == 0 &&
         S_ISREG(status.st_mode) && status.st_nlink == 1 && lstat(hostPath.c_str(), &named) == 0 &&
         named.st_dev == status.st_dev && named.st_ino == status.st_ino;
}

// The very file that descriptor holds, whatever its name leads to by now.
int OpenAgain(int descriptor, int flags) {
  std::string procName = "/proc/self/fd/" + std::to_string(descriptor);
  return open(procName.c_str(), flags | O_CLOEXEC);
}

// An existing regular file whose content the take-over test accepts, opened
// and emptied for rewriting; every other existing file stays as it is.
int TakeOver(const std::string& hostPath, int& descriptor, int& kept) {
  if (takeOverTest == nullptr) return DosFileExists;
  int held = open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held < 0) return DosErrorFromErrno(errno, DosOperation::Create);
  std::string content;
  if (!LockAsOnlyName(held, hostPath) || !ReadSmallFile(held, content) || !takeOverTest(content)) {
    close(held);
    return DosFileExists;
  }
  descriptor = OpenAgain(held, O_WRONLY | O_TRUNC);
  if (descriptor < 0) {
    int error = DosErrorFromErrno(errno, DosOperation::Create);
    close(held);
    return error;
  }
  kept = held;
  return 0;
}

// An existing file is never created over: read-only is 5 even for root, a
// link is never followed, and anything else is 80 unless taken over.
int CreateOver(const std::string& hostPath, int& descriptor, int& kept) {
  struct stat status;
  if (lstat(hostPath.c_str(), &status) != 0) return DosErrorFromErrno(errno, DosOperation::Create);
  if (S_ISLNK(status.st_mode)) return DosFileExists;
  if (S_ISDIR(status.st_mode) || IsReadOnly(hostPath, status.st_mode)) return DosAccessDenied;
  if (!S_ISREG(status.st_mode)) return DosFileExists;
  return TakeOver(hostPath, descriptor, kept);
}

int CreateNew(const std::string& hostPath, int& descriptor, int& kept) {
  descriptor = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return DosErrorFromErrno(errno, DosOperation::CreateNew, false);
  if (takeOverTest == nullptr) return 0;
  int held = OpenAgain(descriptor, O_RDONLY);
  int error = held < 0 ? DosErrorFromErrno(errno, DosOperation::CreateNew, false) : 0;
  // Another run may take the new, empty file before it is locked; then it is theirs.
  if (error == 0 && !LockAsOnlyName(held, hostPath)) {
    close(held);
    error = DosFileExists;
  }
  if (error != 0) close(descriptor);
  if (error == 0) kept = held;
  return error;
}

}  // namespace

void SetTakeOverTest(bool (*test)(std::string_view content)) {
  takeOverTest = test;
}

void CreateTextFile(TextFile& file) {
  CheckBreak();
  if (!file.bound) {
    SetIoResult(FileNotAssigned);
    return;
  }
  CloseIfOpen(file);
  file.createdHere = false;
  ResolvedPath resolved;
  int error = ResolveFileName(file.name.View(), resolved);
  int descriptor = -1;
  int kept = -1;
  if (error == 0) {
    error = CreateOver(resolved.hostPath, descriptor, kept);
  } else if (error == DosFileNotFound && !resolved.hostPath.empty()) {
    error = CreateNew(resolved.hostPath, descriptor, kept);
  }
  if (error != 0) {
    SetIoResult(error);
    return;
  }
  file.descriptor = descriptor;
  file.writing = true;
  file.buffered = 0;
  file.createdHere = true;
  file.held = kept;
}
