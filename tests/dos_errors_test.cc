// SPDX-License-Identifier: MIT
#include "dosview/dos_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Checks DosErrorFromErrno against a table: each row gives an errno, the operation that met it and
// a flag for a missing last component, with the DOS code expected. One loop runs the rows, and a
// mismatch does not stop the later ones.
struct ErrnoCase {
  int error;
  DosOperation operation;
  // Decides between file and path not found for ENOENT; ENOTDIR gives path not found even when
  // this is true.
  bool lastComponentMissing;
  int expected;
};

TEST(DosErrorFromErrnoTest, MapsEveryErrnoAsDosWouldReportIt) {
  using enum DosOperation;
  // The operation can change the answer for one errno: ENOSPC is a full disk on Write and Close
  // but access denied on Create, and EIO is a write fault, a read fault or, on Open, access
  // denied.
  const ErrnoCase cases[] = {
      {ENOENT, Open, true, DosFileNotFound},
      {ENOENT, Open, false, DosPathNotFound},
      {ENOENT, Remove, true, DosFileNotFound},
      {ENOENT, Search, false, DosPathNotFound},
      {ENOENT, Launch, true, DosFileNotFound},
      {ENOENT, Launch, false, DosPathNotFound},
      {ENOTDIR, Open, true, DosPathNotFound},
      {ELOOP, Open, true, DosPathNotFound},
      {ENAMETOOLONG, Create, true, DosPathNotFound},
      {EMFILE, Open, true, DosTooManyOpenFiles},
      {ENFILE, Create, true, DosTooManyOpenFiles},
      {EACCES, Open, true, DosAccessDenied},
      {EPERM, Remove, true, DosAccessDenied},
      {EISDIR, Create, true, DosAccessDenied},
      {EACCES, Launch, true, DosAccessDenied},
      {EBADF, Close, true, DosInvalidHandle},
      {ENOMEM, Open, true, DosOutOfMemory},
      {ENOMEM, Launch, true, DosOutOfMemory},
      {ENOEXEC, Launch, true, DosBadFormat},
      {ENOEXEC, Open, true, DosAccessDenied},
      {EEXIST, CreateNew, true, DosFileExists},
      {EEXIST, Create, true, DosAccessDenied},
      {ENOSPC, Write, true, DosDiskFull},
      {ENOSPC, Close, true, DosDiskFull},
      {EDQUOT, Write, true, DosDiskFull},
      {EFBIG, Write, true, DosDiskFull},
      {ENOSPC, Create, true, DosAccessDenied},
      {EROFS, Create, true, DosWriteProtected},
      {EROFS, Remove, true, DosWriteProtected},
      {ENOMEDIUM, Open, true, DosDriveNotReady},
      {ENXIO, Open, true, DosDriveNotReady},
      {EIO, Write, true, DosWriteFault},
      {EIO, Close, true, DosWriteFault},
      {EIO, Read, true, DosReadFault},
      {EIO, Open, true, DosAccessDenied},
      {EINVAL, Open, true, DosAccessDenied},
      {ENOTEMPTY, Remove, true, DosAccessDenied},
  };
  for (const ErrnoCase& c : cases) {
    // The message leaves out the flag, so the two ENOENT rows for Open are told apart by their
    // expected codes.
    EXPECT_EQ(DosErrorFromErrno(c.error, c.operation, c.lastComponentMissing), c.expected)
        << "errno " << c.error << ", operation " << static_cast<int>(c.operation);
  }
}

}  // namespace
