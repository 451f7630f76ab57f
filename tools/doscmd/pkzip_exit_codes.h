// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_PKZIP_EXIT_CODES_H_
#define ZIPLARK_DOSCMD_PKZIP_EXIT_CODES_H_

// PKZIP's exit codes, as the caller's abort report shows them.
constexpr int PkzipDone = 0;
constexpr int PkzipOutOfMemory = 4;
constexpr int PkzipNothingToDo = 12;
constexpr int PkzipArchiveNotFound = 13;
constexpr int PkzipDiskFull = 14;
constexpr int PkzipArchiveNotWritable = 15;
constexpr int PkzipBadOption = 16;
constexpr int PkzipCannotOpenFile = 18;
// Ours: an entry of the file's name, ignoring case, holds another file (or
// is a directory), and the archive is the only place it may still exist.
constexpr int PkzipAnotherFileOfThisName = 19;

#endif  // ZIPLARK_DOSCMD_PKZIP_EXIT_CODES_H_
