#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/dos.h"
#include "dos/dos_errors.h"
#include "dos/file_access.h"
#include "dos/io_result.h"

namespace {

bool (*takeOverTest)(std::string_view content) = nullptr;

// Anything longer is no file the take-over test is meant for.
constexpr std::size_t TakeOverLimit = 4096;

// False when the file cannot be read or holds more than TakeOverLimit bytes.
bool ReadSmallFile(int descriptor, std::string& content) {
  char chunk[512];
  while (content.size() <= TakeOverLimit) {
    ssize_t count = read(descriptor, chunk, sizeof chunk);
    if (count == 0) return true;
    if (count > 0) {
      content.append(chunk, static_cast<std::size_t>(count));
    } else if (errno != EINTR) {
      return false;
    }
  }
  return false;
}

// A file that may be taken over is locked while its run lives, so that only
// a dead run's file is ever taken: the lock is taken before anything is read
// or written, and it must be on the one file of that name, with no name
// elsewhere through which a rewrite would reach another file.
bool LockAsOnlyName(int descriptor, const std::string& hostPath) {
  struct stat held;
  struct stat named;
  return flock(descriptor, LOCK_EX | LOCK_NB) == 0 && fstat(descriptor, &held) == 0 &&
         S_ISREG(held.st_mode) && held.st_nlink == 1 && lstat(hostPath.c_str(), &named) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// The lock lasts until the process ends: a duplicate that no close reaches
// holds it, and children never get it.
bool KeepLockForRun(int descriptor) {
  return fcntl(descriptor, F_DUPFD_CLOEXEC, 0) >= 0;
}

// An existing regular file whose content the take-over test accepts, opened
// and emptied for rewriting; every other existing file stays as it is.
int TakeOver(const std::string& hostPath, int& descriptor) {
  if (takeOverTest == nullptr) return DosFileExists;
  int candidate = open(hostPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (candidate < 0) return DosErrorFromErrno(errno, DosOperation::Create);
  std::string content;
  bool accepted = LockAsOnlyName(candidate, hostPath) && ReadSmallFile(candidate, content) &&
                  takeOverTest(content);
  if (!accepted) {
    close(candidate);
    return DosFileExists;
  }
  if (ftruncate(candidate, 0) != 0 || lseek(candidate, 0, SEEK_SET) != 0 || !KeepLockForRun(candidate)) {
    int error = DosErrorFromErrno(errno, DosOperation::Create);
    close(candidate);
    return error;
  }
  descriptor = candidate;
  return 0;
}

// An existing file is never created over: read-only is 5 even for root, a
// link is never followed, and anything else is 80 unless taken over.
int CreateOver(const std::string& hostPath, int& descriptor) {
  struct stat status;
  if (lstat(hostPath.c_str(), &status) != 0) return DosErrorFromErrno(errno, DosOperation::Create);
  if (S_ISLNK(status.st_mode)) return DosFileExists;
  if (S_ISDIR(status.st_mode) || IsReadOnly(hostPath, status.st_mode)) return DosAccessDenied;
  if (!S_ISREG(status.st_mode)) return DosFileExists;
  return TakeOver(hostPath, descriptor);
}

int CreateNew(const std::string& hostPath, int& descriptor) {
  descriptor = open(hostPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (descriptor < 0) return DosErrorFromErrno(errno, DosOperation::CreateNew, false);
  if (takeOverTest == nullptr) return 0;
  // Another run may take the new, empty file before it is locked; then it is theirs.
  if (!LockAsOnlyName(descriptor, hostPath)) {
    close(descriptor);
    return DosFileExists;
  }
  if (!KeepLockForRun(descriptor)) {
    int error = DosErrorFromErrno(errno, DosOperation::CreateNew, false);
    close(descriptor);
    return error;
  }
  return 0;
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
  if (error == 0) {
    error = CreateOver(resolved.hostPath, descriptor);
  } else if (error == DosFileNotFound && !resolved.hostPath.empty()) {
    error = CreateNew(resolved.hostPath, descriptor);
  }
  if (error != 0) {
    SetIoResult(error);
    return;
  }
  file.descriptor = descriptor;
  file.writing = true;
  file.buffered = 0;
  file.createdHere = true;
}
