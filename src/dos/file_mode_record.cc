#include <unistd.h>

#include "dos/dos.h"
#include "dos/file_access.h"
#include "dos/view/file_mode.h"

namespace {

// -1 when the name does not lead to a regular file without a link.
int OpenRegularFile(std::string_view name, struct stat& status) {
  ResolvedPath resolved;
  if (ResolveFileName(Text<79>(name).View(), resolved) != 0) return -1;
  const int descriptor = OpenForModeChange(resolved.hostPath, status);
  if (descriptor >= 0 && !S_ISREG(status.st_mode)) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

}  // namespace

FileModeRecord RecordFileMode(std::string_view name) {
  CheckBreak();
  FileModeRecord record;
  struct stat status;
  record.descriptor = OpenRegularFile(name, status);
  record.mode = status.st_mode & 07777;
  return record;
}

// No break check: the run is already failing, and the mode goes back first.
void RestoreFileMode(std::string_view name, const FileModeRecord& record) {
  struct stat recorded;
  if (record.descriptor < 0 || fstat(record.descriptor, &recorded) != 0) return;
  struct stat named;
  const int descriptor = OpenRegularFile(name, named);
  if (descriptor < 0) return;
  close(descriptor);
  if (named.st_dev == recorded.st_dev && named.st_ino == recorded.st_ino &&
      (recorded.st_mode & 07777) != record.mode) {
    ChangeModeOf(record.descriptor, record.mode);
  }
}

void ForgetFileMode(FileModeRecord& record) {
  if (record.descriptor >= 0) close(record.descriptor);
  record.descriptor = -1;
}
