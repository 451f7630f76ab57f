// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_DOS_H_
#define ZIPLARK_DOS_DOS_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/break_watch.h"
#include "runtime/io_result.h"
#include "runtime/text.h"
#include "runtime/text_file.h"

// The operating-system services the system uses, in DOS's terms. This is the
// one place that touches the host for files, the environment, child programs
// and signals. Every service first lets a pending Ctrl-C take effect
// (EndRun with 255).

struct ClockReading {
  int hours;  // 0 to 23
  int minutes;
  int seconds;
  int hundredths;
};
ClockReading ReadClock();

// The 43-byte directory search record: 21 bytes for the search itself,
// attribute, time and date, size and a zero-ended name.
#pragma pack(push, 1)
struct SearchRecord {
  std::uint8_t reserved[21];
  std::uint8_t attribute;
  std::uint16_t time;
  std::uint16_t date;
  std::uint32_t size;
  char name[13];
};
#pragma pack(pop)
static_assert(sizeof(SearchRecord) == 43);

// DOS error numbers: 0 on a match, 18 when none (is) left, 3 for a missing
// directory. The names SearchFirst lists stay with their files for the rest
// of the run, in the programs it starts too (dosview/held_names.h).
int SearchFirst(std::string_view pattern, std::uint8_t attributeMask, SearchRecord& record);
int SearchNext(SearchRecord& record);

// Text files; each sets the pending I/O result on failure.
void AssignTextFile(TextFile& file, std::string_view name);
void CreateTextFile(TextFile& file);
void WriteTextLine(TextFile& file, std::string_view text);
void OpenTextFile(TextFile& file);
void CloseTextFile(TextFile& file);
void RemoveFile(std::string_view name);

// A source file from its proof to its delete, held open so that the delete
// can act on the very file the proof read. Another program's open of it for
// writing is noticed from the open on (a lease, where the file system and
// the file's owner allow one).
struct SourceFile {
  int descriptor = -1;     // the content, read-only; through a link, its target
  std::string hostPath;    // the name the DOS name led to
  struct stat found {};    // that name's own entry (a link as itself), as opened
  struct stat content {};  // the content's, as opened
  bool leased = false;
};
// 0, a DOS error number, or 32 when another program has it open for writing.
int OpenSourceFile(std::string_view name, SourceFile& source);
// Deletes the source only while its name still holds the file as opened,
// unchanged, with no other name given to it and no writer; anything else
// under that name stays. Sets the pending I/O result: 2 when the file is
// gone or changed, 5 when it is read-only.
void RemoveSourceFile(const SourceFile& source);
void CloseSourceFile(SourceFile& source);

// CreateTextFile never creates over an existing file, with one exception: a
// writable regular file whose whole content this test accepts is taken over
// (emptied, rewritten and, being the run's own then, removed at the end).
// None by default. While a test is set, a file created or taken over is
// locked until the process ends, and one that another live process holds,
// or that has another name, is never taken over.
void SetTakeOverTest(bool (*test)(std::string_view content));

// The mode of the source in hand as found, before ATTRIB makes it writable.
// The record holds the file itself open, and the mode goes back on that very
// file, under whatever name it has by then, at every end of the process until
// the file is done with; only ATTRIB's own change (the owner's write bit) is
// undone, never a mode that another program has set since.
void RecordFileMode(std::string_view name);
// Puts the recorded mode back now, and forgets the record.
void RestoreFileMode();
// The file is done with: the record is forgotten when deleted is the file it
// holds, and put back otherwise.
void SettleFileMode(const struct stat& deleted);

// The value of an environment variable, name upper-cased; empty when absent.
// COMSPEC, which a host environment lacks, defaults to the interpreter built
// with ziplark.
Text<255> GetEnvValue(std::string_view name);

// What RunProgram keeps of a command tail, and the file operations of a name.
constexpr std::size_t MaxCommandTail = 126;
constexpr std::size_t MaxFileName = 79;

// Runs a program to its end; the DOS error number of the launch, 0 when it
// started. The tail is split into arguments at blanks and tabs.
int RunProgram(std::string_view programPath, std::string_view commandTail);
// How the last child ended: termination kind in the high byte, return code
// in the low byte.
std::uint16_t ChildExitWord();

// Holds the directory of an archive locked against every other ziplark and
// PKZIP, from before the archiver runs until the source is deleted; the
// archiver inherits the lock. While another run holds it the run waits, and
// Ctrl-C ends the wait with 255; a run started under another's lock, handed
// on to it, works under that lock instead, and one whose handed-on lock an
// interpreter in between closed stays unlocked. A directory that cannot be
// opened or locked stays unlocked, for the archiver to report.
void LockArchiveDirectory(std::string_view archiveName);
void UnlockArchiveDirectory();

#endif  // ZIPLARK_DOS_DOS_H_
