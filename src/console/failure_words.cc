// SPDX-License-Identifier: MIT
#include "console/failure_words.h"

namespace {

// Turns a failure screen, its number and what the run found afterwards into one phrase, using a
// constant table searched from the most exact key to the least. FailureWords asks FindCause up to
// three times: with the finding, with Unknown in its place, and then with AnyNumber in place of
// the number as well. The table itself keeps the last search from failing, as it holds an
// AnyNumber row with Unknown for each of the three screens.
constexpr int AnyNumber = -1;

// One row of the table: the first three fields are the key, the last is the answer. The screen is
// part of the key because numbers repeat: 5 is an unreadable directory on Setup and a file that
// cannot be deleted on Abort.
struct FailureCause {
  FailureScreen screen;
  int number;
  // Unknown marks the row for a number on its own, used when no row names the finding.
  FailureFinding finding;
  // Stands in a line that Tell begins with the subject and closes with the error number, so it
  // carries no full stop.
  std::string_view words;
};

using enum FailureScreen;
using enum FailureFinding;

// The first row that fits wins: a finding first, then the number alone,
// then the screen's general words.
constexpr FailureCause FailureCauses[] = {
    {Setup, 0, NoArgument, "no extension given; usage: ziplark EXT [DEST]"},
    {Setup, 2, Unknown, "no file with this extension in the current directory"},
    {Setup, 18, Unknown, "no file with this extension in the current directory"},
    {Setup, 3, PatternNamesDirectory, "the extension names a directory that does not exist"},
    {Setup, 3, DestinationRefused,
     "destination refused: it holds <, > or |, is too long for PKZIP's command, or upper-cased "
     "names another directory than as typed"},
    {Setup, 4, Unknown, "too many open files to search the current directory"},
    {Setup, 5, Unknown, "the current directory cannot be read (no permission)"},
    {Setup, AnyNumber, Unknown, "the current directory cannot be searched"},

    {Abort, 1, Unknown,
     "the command interpreter refused PKZIP's command (COMSPEC names another program than "
     "ziplark's doscmd?)"},
    {Abort, 2, SourceGone, "the file was removed or renamed during the run"},
    {Abort, 2, ArchiveMissing,
     "no archive after PKZIP: the command interpreter (COMSPEC, or the installed doscmd) could not "
     "be started"},
    {Abort, 2, Unknown,
     "the archive does not hold a sound copy of the file as it is now (changed during the run?)"},
    {Abort, 3, Unknown,
     "a directory on the way is missing: the archive's, or the command interpreter's (COMSPEC, or "
     "the installed doscmd)"},
    {Abort, 4, Unknown, "PKZIP ran out of memory, or too many files were open"},
    {Abort, 5, CurrentDirectoryUnwritable,
     "the file cannot be deleted: the current directory is not writable"},
    {Abort, 5, Unknown,
     "the file cannot be deleted: it is still read-only (another user's file, or immutable)"},
    {Abort, 8, Unknown, "not enough memory to start the command interpreter"},
    {Abort, 11, Unknown, "the command interpreter (COMSPEC) is no program this host can run"},
    {Abort, 12, Unknown, "PKZIP found nothing to pack: the file went away before PKZIP ran"},
    {Abort, 13, Unknown, "PKZIP did not find the archive"},
    {Abort, 14, Unknown,
     "the destination's disk is full (or a disk quota or the file size limit is reached)"},
    {Abort, 15, DestinationMissing, "the destination directory does not exist"},
    {Abort, 15, DestinationUnwritable,
     "the destination directory cannot be written to (permissions, or a read-only file system)"},
    {Abort, 15, LinkAtArchiveName, "a link, or no plain file, stands at the archive's name"},
    {Abort, 15, ArchiveThere,
     "the archive there cannot be updated: it is a directory, read-only, not a ZIP file, or "
     "damaged"},
    {Abort, 15, Unknown, "PKZIP cannot create or write the archive"},
    {Abort, 16, Unknown, "PKZIP refused its command line (a bad option)"},
    {Abort, 18, Unknown,
     "PKZIP cannot open or read the file (no read permission, or a read error)"},
    {Abort, 19, Unknown,
     "the archive already holds another file of this name (other bytes, another host name, or a "
     "directory)"},
    {Abort, 101, Unknown, "the disk is full"},
    {Abort, 150, Unknown, "the file is on a read-only file system"},
    {Abort, 256, Unknown, "PKZIP was stopped by Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP"},
    {Abort, 512, Unknown, "PKZIP was killed by a signal (SIGKILL, or a crash)"},
    {Abort, AnyNumber, Unknown, "the file could not be archived"},

    {AbnormalEnd, 255, Unknown, "stopped by Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP"},
    {AbnormalEnd, 5, DescriptionFile,
     "cannot be written: it is read-only or no plain file, or the current directory is not "
     "writable"},
    {AbnormalEnd, 80, DescriptionFile,
     "in the way: not one a ziplark run left (a text of the user's, or a link)"},
    {AbnormalEnd, 101, Unknown, "the disk of the current directory is full"},
    {AbnormalEnd, 150, Unknown, "the current directory is on a read-only file system"},
    {AbnormalEnd, 152, Unknown, "the disk is not ready"},
    {AbnormalEnd, 160, Unknown, "the disk reported a write fault (an I/O error)"},
    {AbnormalEnd, 161, Unknown, "the disk reported a read fault (an I/O error)"},
    {AbnormalEnd, 201, Unknown, "a value out of range, a fault of ziplark's own; please report it"},
    {AbnormalEnd, 202, Unknown, "the stack is exhausted"},
    {AbnormalEnd, 203, Unknown, "the fixed heap is exhausted"},
    {AbnormalEnd, 215, Unknown, "an arithmetic overflow"},
    {AbnormalEnd, AnyNumber, Unknown, "a failure no stage expects; please report it"},
};

// Compares all three keys for equality, so AnyNumber is no wildcard here: its rows match only when
// the number passed is AnyNumber itself.
const FailureCause* FindCause(FailureScreen screen, int number, FailureFinding finding) {
  for (const FailureCause& cause : FailureCauses) {
    if (cause.screen == screen && cause.number == number && cause.finding == finding) return &cause;
  }
  // An ordinary result for the first two searches; FailureWords then asks again with a wider key.
  return nullptr;
}

}  // namespace

std::string_view FailureWords(FailureScreen screen, int number, FailureFinding finding) {
  const FailureCause* cause = FindCause(screen, number, finding);
  // Abort with 2 and ArchiveThere has no row, so it gets the words for 2 with Unknown: no sound
  // copy in the archive.
  if (cause == nullptr) cause = FindCause(screen, number, Unknown);
  // Setup with 3 and Unknown has no row either and ends here, with the words that the current
  // directory cannot be searched.
  if (cause == nullptr) cause = FindCause(screen, AnyNumber, Unknown);
  // Not null as long as every screen keeps its AnyNumber row, so a new FailureScreen value needs
  // one too.
  return cause->words;
}
