// SPDX-License-Identifier: MIT
#include "dos/host_file.h"

#include <fcntl.h>

#include <cerrno>

#include "dos/dos.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"

// Maps a DOS name to a host path and opens it close-on-exec; a resolving error returns before
// descriptor is written, a failed open leaves it negative.
int OpenHostFile(std::string_view dosName, int& descriptor) {
  CheckBreak();
  ResolvedPath resolved;
  int result = ResolveDosPath(dosName, resolved);
  if (result != 0) return result;
  descriptor = open(resolved.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return DosErrorFromErrno(errno, DosOperation::Open);
  return 0;
}
