// SPDX-License-Identifier: MIT
#include "dosview/dos_errors.h"

#include <cerrno>

int DosErrorFromErrno(int error, DosOperation operation, bool lastComponentMissing) {
  const bool writing = operation == DosOperation::Write || operation == DosOperation::Close;
  switch (error) {
    case ENOENT:
      return lastComponentMissing ? DosFileNotFound : DosPathNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return DosPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosTooManyOpenFiles;
    case EBADF:
      return DosInvalidHandle;
    case ENOMEM:
      return DosOutOfMemory;
    case ENOEXEC:
      return operation == DosOperation::Launch ? DosBadFormat : DosAccessDenied;
    case EEXIST:
      return operation == DosOperation::CreateNew ? DosFileExists : DosAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      // DOS reports a full disk only as a short write; a create on a full
      // disk is refused like one in a full directory.
      return writing ? DosDiskFull : DosAccessDenied;
    case EROFS:
      return DosWriteProtected;
    case ENOMEDIUM:
    case ENXIO:
      return DosDriveNotReady;
    case EIO:
      if (operation == DosOperation::Read) return DosReadFault;
      return writing ? DosWriteFault : DosAccessDenied;
    default:
      return DosAccessDenied;
  }
}
