#include <fcntl.h>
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

// An existing regular file whose content the take-over test accepts, opened
// and emptied for rewriting; every other existing file stays as it is.
int TakeOver(const std::string& hostPath, int& descriptor) {
  if (takeOverTest == nullptr) return DosFileExists;
  int candidate = open(hostPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (candidate < 0) return DosErrorFromErrno(errno, DosOperation::Create);
  std::string content;
  struct stat status;
  bool accepted = fstat(candidate, &status) == 0 && S_ISREG(status.st_mode) &&
                  ReadSmallFile(candidate, content) && takeOverTest(content);
  if (!accepted) {
    close(candidate);
    return DosFileExists;
  }
  if (ftruncate(candidate, 0) != 0 || lseek(candidate, 0, SEEK_SET) != 0) {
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
  if (descriptor >= 0) return 0;
  return DosErrorFromErrno(errno, DosOperation::CreateNew, false);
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
