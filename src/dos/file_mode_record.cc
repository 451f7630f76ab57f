// SPDX-License-Identifier: MIT
#include <unistd.h>

#include "dos/dos.h"
#include "dos/file_access.h"
#include "dosview/file_mode.h"
#include "runtime/end_run.h"

namespace {

// One source is in hand at a time.
struct FileModeRecord {
  int descriptor = -1;
  mode_t mode = 0;
  dev_t device = 0;
  ino_t inode = 0;
};
FileModeRecord record;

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

void ForgetFileMode() {
  if (record.descriptor >= 0) close(record.descriptor);
  record = FileModeRecord{};
}

}  // namespace

// A source whose mode ATTRIB changed gets it back whatever ended the run, a
// break during a child run included.
void RecordFileMode(std::string_view name) {
  InstallReleaseRoutine(RestoreFileMode);
  CheckBreak();
  ForgetFileMode();
  struct stat status;
  record.descriptor = OpenRegularFile(name, status);
  if (record.descriptor < 0) return;
  record.mode = status.st_mode & 07777;
  record.device = status.st_dev;
  record.inode = status.st_ino;
}

// No break check: the run may be ending already, and the mode goes back first.
void RestoreFileMode() {
  struct stat now;
  if (record.descriptor >= 0 && fstat(record.descriptor, &now) == 0 &&
      (now.st_mode & 07777) != record.mode && (now.st_mode & 07777) == (record.mode | S_IWUSR)) {
    ChangeModeOf(record.descriptor, record.mode);
  }
  ForgetFileMode();
}

void SettleFileMode(const struct stat& deleted) {
  if (deleted.st_dev == record.device && deleted.st_ino == record.inode) {
    ForgetFileMode();
  } else {
    RestoreFileMode();
  }
}
