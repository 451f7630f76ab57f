// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_PKZIP_RESULT_H_
#define ZIPLARK_DOSCMD_PKZIP_RESULT_H_

#include <string>

// Why a PKZIP run ended; each has its exit code and its message, one row
// each in pkzip_result.cc.
enum class PkzipEnd {
  Done,
  InvalidOption,
  NoArchiveNamed,
  InvalidArchiveName,
  CannotCreateArchive,
  ArchiveIsLink,
  NotAZipFile,
  ArchiveIsReadOnly,
  CannotReadArchive,
  DamagedArchive,
  ArchiveNotFound,
  NotEnoughMemory,
  CannotOpenFile,
  CannotReadFile,
  DiskFull,
  CannotWriteArchive,
  CannotUpdateArchive,
  CannotKeepAttributes,
  EntryOfAnotherFile,
  NothingToDo,
};

// The levels below the command return this; only the command prints it.
struct PkzipResult {
  PkzipEnd end = PkzipEnd::Done;
  std::string word;  // the file or archive the message names
};

// Writes the result's message, with the usage after a bad argument; the
// run's exit code.
int ReportPkzipResult(const PkzipResult& result);

#endif  // ZIPLARK_DOSCMD_PKZIP_RESULT_H_
