// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_ARCHIVE_ARCHIVE_H_
#define ZIPLARK_ARCHIVE_ARCHIVE_H_

#include <cstdint>
#include <string_view>

#include "dos/dos.h"
#include "runtime/text.h"

struct SplitName {
  Text<67> splitDir;
  Text<8> splitName;
  Text<4> splitExt;
};

// Directory part up to the last "\" or ":", base name up to the first dot
// after it, and the rest; each cut to its length.
SplitName SplitFileName(std::string_view name);

// What the pipeline hands on for a base name: the archive's name, dest +
// base + ".ZIP", and the PKZIP command tail that makes it.
Text<255> ArchiveNameFor(std::string_view baseName);
Text<255> PkzipTailFor(std::string_view baseName);

// Every listed file through the progress line, ATTRIB, PKZIP, the proof and
// the delete; the first failure ends the run through ReportAbort.
void ProcessFiles();

// The row of the progress line, above the banner.
std::int16_t ProgressRow();

// The abort report for the file at fileIndex; ends the run with 1.
[[noreturn]] void ReportAbort(std::int16_t fileIndex);

// True when the archive holds a complete, correct copy of the source file
// open as source: a valid ZIP whose entry of the source's name reads back
// with a correct CRC-32 and equals the source byte for byte, and whose other
// entries all read back with a correct CRC-32.
bool ProveArchive(std::string_view archiveName, std::string_view sourceName,
                  const SourceFile& source);

// The scan's claim test (SetNameClaimTest): true when the archive of the DOS
// name holds that name's entry of another host name, a file that shared the
// name in an earlier run. Such an entry may be the only copy of that file.
bool IsNameOfAnotherFile(std::string_view dosName, std::string_view hostName);

// For a dry run: true when the archive holds an entry of the source's DOS
// name, ignoring case, that PKZIP would not replace with it: a directory of
// that name, or an entry whose size or CRC-32 differs from the source's.
bool HoldsAnotherFileOfName(std::string_view archiveName, std::string_view sourceName);

// True when both names are one existing file (ext ZIP archived into its own
// directory), which must then be neither archived into itself nor deleted.
bool IsSameFile(std::string_view archiveName, std::string_view sourceName);

#endif  // ZIPLARK_ARCHIVE_ARCHIVE_H_
