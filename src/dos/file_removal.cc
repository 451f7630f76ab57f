// SPDX-License-Identifier: MIT
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/dos.h"
#include "dos/file_access.h"
#include "dosview/dos_errors.h"
#include "runtime/io_result.h"

namespace {

// A link is removed as itself, and what it names stays as it is, read-only
// or not; anything else that the listing shows read-only is 5.
int RemoveHostFile(const std::string& hostPath) {
  struct stat status;
  if (lstat(hostPath.c_str(), &status) != 0) return DosErrorFromErrno(errno, DosOperation::Remove);
  if (S_ISLNK(status.st_mode)) {
    struct stat target;
    if (stat(hostPath.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return DosAccessDenied;
  } else if (S_ISDIR(status.st_mode) || IsReadOnly(hostPath, status.st_mode)) {
    return DosAccessDenied;
  }
  if (unlink(hostPath.c_str()) != 0) return DosErrorFromErrno(errno, DosOperation::Remove);
  return 0;
}

}  // namespace

void RemoveFile(std::string_view name) {
  CheckBreak();
  ResolvedPath resolved;
  int error = ResolveFileName(Text<79>(name).View(), resolved);
  if (error == 0) error = RemoveHostFile(resolved.hostPath);
  if (error != 0) SetIoResult(error);
}
