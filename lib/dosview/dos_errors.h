// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_DOS_ERRORS_H_
#define ZIPLARK_DOSVIEW_DOS_ERRORS_H_

// DOS error numbers, as a search, an open, a delete or a launch reports them.
constexpr int DosFileNotFound = 2;
constexpr int DosPathNotFound = 3;
constexpr int DosTooManyOpenFiles = 4;
constexpr int DosAccessDenied = 5;
constexpr int DosInvalidHandle = 6;
constexpr int DosOutOfMemory = 8;
constexpr int DosBadFormat = 11;
constexpr int DosNoMoreFiles = 18;
constexpr int DosSharingViolation = 32;
constexpr int DosFileExists = 80;

// I/O results beyond DOS's numbers: from 100 the runtime's own, from 150 a
// critical error, 150 plus DOS's code for it. A file operation's result is
// one of these or a DOS error number.
constexpr int DosDiskFull = 101;
constexpr int FileNotAssigned = 102;
constexpr int DosFileNotOpen = 103;
constexpr int FileNotOpenForOutput = 105;
constexpr int DosWriteProtected = 150;
constexpr int DosDriveNotReady = 152;
constexpr int DosWriteFault = 160;
constexpr int DosReadFault = 161;

// What was being done when errno was set; the same errno means different
// things to DOS for different operations.
enum class DosOperation { Search, Open, Create, CreateNew, Remove, Read, Write, Close, Launch };

// The one place where errno becomes a DOS number. ENOENT is 2 for the last
// component of a path; lastComponentMissing false makes it 3.
int DosErrorFromErrno(int error, DosOperation operation, bool lastComponentMissing = true);

#endif  // ZIPLARK_DOSVIEW_DOS_ERRORS_H_
