#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "dos/dos.h"
#include "dos/dos_errors.h"
#include "dos/file_access.h"
#include "dos/io_result.h"

namespace {

// A link counts as read-only when what it leads to is, as the listing shows it.
int RemoveHostFile(const std::string& hostPath) {
  struct stat status;
  if (stat(hostPath.c_str(), &status) != 0 && lstat(hostPath.c_str(), &status) != 0) {
    return DosErrorFromErrno(errno, DosOperation::Remove);
  }
  if (S_ISDIR(status.st_mode) || IsReadOnly(hostPath, status.st_mode)) return DosAccessDenied;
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
