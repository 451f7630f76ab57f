// SPDX-License-Identifier: MIT
#include "dosview/file_mode.h"

#include <fcntl.h>
#include <unistd.h>

int OpenForModeChange(const std::string& hostPath, struct stat& status) {
  int descriptor = open(hostPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return -1;
  if (fstat(descriptor, &status) != 0) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}

// A path descriptor cannot be changed itself; its /proc name leads to the
// very file it holds, whatever has since been renamed or linked.
bool ChangeModeOf(int descriptor, mode_t mode) {
  std::string procName = "/proc/self/fd/" + std::to_string(descriptor);
  return chmod(procName.c_str(), mode) == 0;
}
