// SPDX-License-Identifier: MIT
#include "doscmd/pkzip_result.h"

#include <string_view>

#include "doscmd/dos_output.h"
#include "doscmd/pkzip_arguments.h"
#include "doscmd/pkzip_exit_codes.h"

namespace {

// One row of the table that turns an end into output and an exit code. Several ends may share a
// code and differ only in the message: CannotOpenFile and CannotReadFile both exit with 18.
struct PkzipEnding {
  PkzipEnd end;
  int exitCode;
  std::string_view message;  // the result's word follows it
  // Set for the three bad-argument ends, where the usage text follows the message.
  bool showsUsage;
};
// Every end but Done, which says nothing.
constexpr PkzipEnding PkzipEndings[] = {
    {PkzipEnd::InvalidOption, PkzipBadOption, "Invalid option: ", true},
    {PkzipEnd::NoArchiveNamed, PkzipBadOption, "No ZIP file named", true},
    {PkzipEnd::InvalidArchiveName, PkzipBadOption, "Invalid ZIP file name: ", true},
    {PkzipEnd::CannotCreateArchive, PkzipArchiveNotWritable, "Can't create ZIP file: ", false},
    {PkzipEnd::ArchiveIsLink, PkzipArchiveNotWritable, "ZIP file is a link: ", false},
    {PkzipEnd::NotAZipFile, PkzipArchiveNotWritable, "Not a ZIP file: ", false},
    {PkzipEnd::ArchiveIsReadOnly, PkzipArchiveNotWritable, "ZIP file is read-only: ", false},
    {PkzipEnd::CannotReadArchive, PkzipArchiveNotWritable, "Can't read ZIP file: ", false},
    {PkzipEnd::DamagedArchive, PkzipArchiveNotWritable, "Damaged ZIP file: ", false},
    {PkzipEnd::ArchiveNotFound, PkzipArchiveNotFound, "ZIP file not found: ", false},
    {PkzipEnd::NotEnoughMemory, PkzipOutOfMemory, "Not enough memory", false},
    {PkzipEnd::CannotOpenFile, PkzipCannotOpenFile, "Can't open file: ", false},
    {PkzipEnd::CannotReadFile, PkzipCannotOpenFile, "Can't read file: ", false},
    {PkzipEnd::DiskFull, PkzipDiskFull, "Disk full writing ZIP file: ", false},
    {PkzipEnd::CannotWriteArchive, PkzipArchiveNotWritable, "Can't write ZIP file: ", false},
    {PkzipEnd::CannotUpdateArchive, PkzipArchiveNotWritable, "Can't update ZIP file: ", false},
    {PkzipEnd::CannotKeepAttributes, PkzipArchiveNotWritable,
     "Can't keep the owner and permissions of ZIP file: ", false},
    {PkzipEnd::EntryOfAnotherFile, PkzipAnotherFileOfThisName,
     "ZIP file already holds another file of this name: ", false},
    {PkzipEnd::NothingToDo, PkzipNothingToDo, "Nothing to do!", false},
};

}  // namespace

// Looks the end up row by row, so the order of the rows does not matter. Done has no row and falls
// through to 0; a new PkzipEnd therefore needs a row, or its run would print nothing and exit like
// a finished one.
int ReportPkzipResult(const PkzipResult& result) {
  for (const PkzipEnding& ending : PkzipEndings) {
    if (ending.end != result.end) continue;
    // An empty word leaves the message as it stands; InvalidOption with the word -x prints
    // "Invalid option: -x". The message becomes a string first because + does not join a
    // string_view to a string.
    WriteOutputLine(std::string(ending.message) + result.word);
    if (ending.showsUsage) WriteOutputLine(PkzipUsage());
    return ending.exitCode;
  }
  // A run that is done has nothing more to say.
  return PkzipDone;
}
