// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_FAULT_TRIAL_H_
#define ZIPLARK_TESTS_FAULT_TRIAL_H_

#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fault/fault_process.h"
#include "fault/fault_random.h"

// One directory entry as it stood: its kind, and the bytes of a file (read
// through a link that leads to one).
struct EntryState {
  enum class Kind { File, Directory, Link, Other } kind = Kind::Other;
  std::string bytes;
  unsigned mode = 0;   // permissions of a file
  std::string target;  // of a link
  bool linkToFile = false;
};
using Snapshot = std::map<std::string, EntryState>;  // by host name
Snapshot TakeSnapshot(const std::string& directory);

// What stood under an archive's name before the run.
enum class OldKind {
  Valid,
  ReadOnly,
  Truncated,
  Corrupt,
  Empty,
  Garbage,
  Directory,
  LinkToValid,
  LinkDangling,
  LinkToDirectory,
  Fifo
};
const char* OldKindName(OldKind kind);
bool IsBroken(OldKind kind);

struct OldArchive {
  OldKind kind = OldKind::Valid;
  std::string path;                            // host path under the archive's name
  std::map<std::string, std::string> entries;  // entries that must survive any update, by name
};

struct Source {
  std::string hostName;     // in the current directory
  std::string dosName;      // its 8.3 name, code page 437
  std::string bytes;        // as it was before the run (through a link)
  std::string archivePath;  // host path of the archive it goes into
};

// A trial's directories and what they held before the run.
struct Trial {
  int index = 0;
  int groupTrial = 0;  // how many trials of its group came before it
  std::string group;
  Random random;
  std::string root;                   // everything of the trial lives below
  std::string cwd;                    // the current directory of the run (root/src)
  std::string destination;            // host directory of the archives
  std::string destArgument;           // the second argument, DOS style ("" for none)
  std::string control;                // scripts, counters, sanitizer logs
  std::string elsewhere;              // targets of links
  std::string ext = "mod";            // the first argument
  bool described = true;              // ext has a description: FILE_ID.DIZ is written
  std::vector<Source> listed;         // the sources ziplark takes, in its order
  std::vector<std::string> unlisted;  // sources beyond the table's 3000
  Snapshot cwdBefore, destinationBefore, elsewhereBefore;
  std::vector<OldArchive> oldArchives;
  std::map<std::string, std::string> changed;  // sources the trial changes mid-run: bytes after
  bool foreignDescription = false;             // a FILE_ID.DIZ of the user's own stood here
  int deletedBefore = 0;                       // sources an earlier run of the trial deleted
};

// Counts of one trial or of many.
struct Tally {
  int trials = 0;
  int skipped = 0;
  int lost = 0;
  int crashes = 0;
  int sanitizerReports = 0;
  int violations = 0;
  int faultsDelivered = 0;
  std::vector<std::string> notes;
  void Lose(const std::string& what) {
    ++lost;
    notes.push_back("LOST: " + what);
  }
  void Crash(const std::string& what) {
    ++crashes;
    notes.push_back("CRASH: " + what);
  }
  void Violate(const std::string& what) {
    ++violations;
    notes.push_back("VIOLATION: " + what);
  }
};

// Generation (trial_setup.cc).
void MakeTrialDirectories(Trial& trial, const std::string& root);
std::string MakeContent(Random& random, int sizeClass);
std::string RandomContent(Random& random);
// False when not every byte could be written.
bool WriteHostFile(const std::string& path, const std::string& bytes, bool readOnly = false);
// Ordinary sources, with files of the same base name beside some of them.
void AddOrdinarySources(Trial& trial, int count);
// Reads the listing as ziplark will: the sources and their archives.
void ListSources(Trial& trial);
// Something under the archive's name of a listed source, before the run;
// a valid one holds an older copy of the source at times, if it may.
void AddOldArchive(Trial& trial, const Source& source, OldKind kind, bool mayHoldSource = true);
// Snapshots of every directory; call once the trial's files are all made.
void RecordBefore(Trial& trial);
// The environment of every run: sanitizer reports go to the control directory.
std::vector<std::pair<std::string, std::string>> RunEnvironment(const Trial& trial);
Launch LaunchFor(const Trial& trial);
// The DOS base name of a DOS name (before its dot).
std::string DosBase(const std::string& dosName);

// Checks (trial_check.cc).
struct Allowance {
  bool ziplarkKilled = false;       // FILE_ID.DIZ may stay, for the next run to take over
  int endingSignal = 0;             // a signal that may end ziplark: one sent before its handlers
  bool temporariesMayStay = false;  // named temporaries, if the next run removes them
  bool descriptionMayStay = false;  // the exit handler could not remove it
  bool interpreterKilled = false;   // the abort report may name a killed child
  bool namesMayMove = false;        // a rerun may list a twin under the name its deleted twin had
  bool asidesMayStay = false;       // a proven source under the hidden name of its delete
};
// Everything left behind that a later run must clean up.
struct Leftovers {
  std::vector<std::string> temporaries;
  std::vector<std::string> asides;  // proven sources a kill left under their delete's hidden name
  bool description = false;
};
// The invariant after a run: nothing lost, no broken or stray file, FILE_ID.DIZ
// gone, sources processed in order; and no crash or sanitizer report.
Leftovers CheckAfterRun(const Trial& trial, const Outcome& outcome, const Allowance& allowance,
                        Tally& tally);
// Sources of the listing that are gone now, by position.
std::vector<bool> DeletedSources(const Trial& trial);
// The error number of an abort report or error screen in the run's output, or -1.
int ReportedError(const Outcome& outcome);
// "X files out of Y were processed!": X, or -1.
int ReportedPosition(const Outcome& outcome);
bool ArchiveAccepted(const std::string& path);
bool ArchiveHolds(const std::string& path, const std::string& entryName, const std::string& bytes);

#endif  // ZIPLARK_TESTS_FAULT_TRIAL_H_
