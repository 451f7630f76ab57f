// SPDX-License-Identifier: MIT
#include "dos/text_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos.h"
#include "dos/file_access.h"
#include "dosview/dos_errors.h"
#include "dosview/full_io.h"
#include "runtime/io_result.h"

namespace {

// Empties the buffer; what a failed write could not take is dropped.
int WriteBuffer(TextFile& file) {
  const int failed = WriteFully(file.descriptor, file.buffer, file.buffered);
  // Cleared on failure too, so FinishTextFile does not send the same bytes again.
  file.buffered = 0;
  return failed == 0 ? 0 : DosErrorFromErrno(failed, DosOperation::Write);
}

// Writes out what is buffered, syncs and closes; 0 or the first failure.
int FinishTextFile(TextFile& file) {
  int error = 0;
  if (file.writing) {
    // The buffer has to reach the descriptor before fsync, or its bytes would miss the sync.
    error = WriteBuffer(file);
    // Special files that cannot be synced have nothing to lose.
    if (fsync(file.descriptor) != 0 && errno != EINVAL && error == 0) {
      error = DosErrorFromErrno(errno, DosOperation::Close);
    }
  }
  // On Linux the descriptor is released even when close reports EINTR, so that is neither an error
  // nor a reason to retry.
  if (close(file.descriptor) != 0 && errno != EINTR && error == 0) {
    error = DosErrorFromErrno(errno, DosOperation::Close);
  }
  // Reset whatever failed, so a later CloseIfOpen cannot close a number that may by then belong to
  // another file.
  file.descriptor = -1;
  file.writing = false;
  file.buffered = 0;
  return error;
}

}  // namespace

void CloseIfOpen(TextFile& file) {
  if (file.descriptor < 0) return;
  int error = FinishTextFile(file);
  if (error != 0) SetIoResult(error);
}

void AssignTextFile(TextFile& file, std::string_view name) {
  CheckBreak();
  file.name.Assign(name);
  file.bound = true;
  file.createdHere = false;
}

void WriteTextLine(TextFile& file, std::string_view text) {
  CheckBreak();
  // After a failure, further lines are dropped until the pending result is cleared.
  if (IoResultPending()) return;
  if (file.descriptor < 0) {
    SetIoResult(DosFileNotOpen);
    return;
  }
  if (!file.writing) {
    SetIoResult(FileNotOpenForOutput);
    return;
  }
  // Flushes only when a byte finds the buffer full, so a write error may surface lines later or at
  // the close.
  auto put = [&file](char byte) {
    if (file.buffered == sizeof file.buffer) {
      int error = WriteBuffer(file);
      if (error != 0) {
        SetIoResult(error);
        return false;
      }
    }
    file.buffer[file.buffered++] = byte;
    return true;
  };
  for (char byte : text) {
    if (!put(byte)) return;
  }
  // The line feed goes in only if the carriage return did; "ab" takes four bytes.
  if (put('\r')) put('\n');
}

void OpenTextFile(TextFile& file) {
  CheckBreak();
  if (!file.bound) {
    SetIoResult(FileNotAssigned);
    return;
  }
  // Closed before the name is resolved, so a failed open leaves the variable closed.
  CloseIfOpen(file);
  ResolvedPath resolved;
  int error = ResolveFileName(file.name.View(), resolved);
  if (error != 0) {
    SetIoResult(error);
    return;
  }
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open; the type check below then
  // refuses it.
  int descriptor = open(resolved.hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    SetIoResult(DosErrorFromErrno(errno, DosOperation::Open));
    return;
  }
  // Directories and devices are no files to DOS.
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    SetIoResult(DosAccessDenied);
    return;
  }
  file.descriptor = descriptor;
  file.writing = false;
  file.buffered = 0;
}

void CloseTextFile(TextFile& file) {
  CheckBreak();
  if (file.descriptor < 0) {
    SetIoResult(DosFileNotOpen);
    return;
  }
  int error = FinishTextFile(file);
  if (error != 0) SetIoResult(error);
}
