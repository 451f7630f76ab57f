// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "fault/trial.h"
#include "support/run_binary.h"

namespace {

// Names may hold any byte; notes show them escaped.
std::string Shown(const std::string& name) {
  std::string shown;
  for (char c : name) {
    // Where char is signed, byte 0x82 would reach the format as a negative int and print as
    // ffffff82; unsigned, it shows as \x82.
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  return shown;
}

std::string BaseName(const std::string& path) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
  return path.substr(path.rfind('/') + 1);
}

bool Exists(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a dangling link counts as present.
  return lstat(path.c_str(), &status) == 0;
}

bool IsRegularThrough(const std::string& path) {
  struct stat status;
  // stat follows links here, so a link to an archive passes and a dangling one fails.
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

EntryState::Kind KindOf(const std::string& path) {
  struct stat status;
  // A missing path also gives Other, so CheckBystanders asks Exists before it compares kinds.
  if (lstat(path.c_str(), &status) != 0) return EntryState::Kind::Other;
  if (S_ISREG(status.st_mode)) return EntryState::Kind::File;
  if (S_ISDIR(status.st_mode)) return EntryState::Kind::Directory;
  if (S_ISLNK(status.st_mode)) return EntryState::Kind::Link;
  return EntryState::Kind::Other;
}

unsigned ModeOf(const std::string& path) {
  struct stat status;
  // The mask keeps the set-user-ID, set-group-ID and sticky bits along with the nine permission
  // bits; a missing path gives 0.
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

std::string LinkTarget(const std::string& path) {
  char target[4096];
  ssize_t length = readlink(path.c_str(), target, sizeof target);
  // readlink writes no terminating zero, so the length has to bound the string. Anything that is
  // not a link gives "".
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : "";
}

// Sanitizer reports of every process of the run land in the control
// directory; each is a crash. They are removed once counted. The one
// exception: a child killed while the leak check ran at its exit leaves a
// note that the check could not stop it, and no report.
void CountSanitizerReports(const Trial& trial, const Outcome& outcome, Tally& tally) {
  DIR* stream = opendir(trial.control.c_str());
  if (stream == nullptr) return;
  // The names are gathered first and the files removed after closedir, so that no entry disappears
  // while the directory is being read.
  std::vector<std::string> reports;
  while (const dirent* entry = readdir(stream)) {
    if (std::string(entry->d_name).starts_with("sanitizer"))
      reports.push_back(trial.control + "/" + entry->d_name);
  }
  closedir(stream);
  for (const std::string& report : reports) {
    std::string text = ReadFile(report);
    // The exception needs all of this: a child was killed, the report's name ends in its process
    // number (victim 4711 matches "/sanitizer.4711"), and the text shows no error. A real report
    // from the killed child still counts as a crash.
    bool killedInItsCheck =
        outcome.fault.victim != 0 &&
        report.ends_with("/sanitizer." + std::to_string(outcome.fault.victim)) &&
        text.find("ERROR:") == std::string::npos && text.find("runtime error") == std::string::npos;
    if (killedInItsCheck) {
      tally.notes.push_back("killed during its leak check: " + text.substr(0, 200));
      unlink(report.c_str());
      continue;
    }
    // The note holds only 300 characters, so it begins at the error itself and not at what is
    // printed before it; with neither phrase found it begins at the top.
    std::size_t start = text.find("ERROR:");
    if (start == std::string::npos) start = text.find("runtime error");
    if (start == std::string::npos) start = 0;
    ++tally.sanitizerReports;
    tally.Crash("sanitizer report " + BaseName(report) + ": " + text.substr(start, 300));
    unlink(report.c_str());
  }
}

void CheckProcessEnd(const Trial& trial, const Outcome& outcome, const Allowance& allowance,
                     Tally& tally) {
  CountSanitizerReports(trial, outcome, tally);
  std::string exit = "exit " + std::to_string(outcome.exitCode);
  if (outcome.timedOut) tally.Crash("the run did not end in time (" + exit + ")");
  // endingSignal is 0 by default and then equals the signal of a normal exit; the test for a
  // nonzero signal below keeps the two cases apart.
  bool allowed = (allowance.ziplarkKilled && outcome.signal == SIGKILL) ||
                 outcome.signal == allowance.endingSignal;
  if (outcome.signal != 0 && !allowed) {
    tally.Crash("ziplark ended by signal " + std::to_string(outcome.signal));
  }
  // No allowance excuses these exit codes, not even a plan that killed something.
  for (int internal : {86, 201, 202, 203, 215}) {
    if (outcome.exitCode == internal)
      tally.Crash("internal failure: " + exit + "\n" + outcome.output);
  }
  int reported = ReportedError(outcome);
  // ReportedError gives -1 when there is no report, which passes both comparisons. A child killed
  // on purpose may cause such an error, hence the allowance.
  if ((reported == 86 || reported >= 512) && !allowance.interpreterKilled) {
    tally.Crash("the interpreter failed: error " + std::to_string(reported) + "\n" +
                outcome.output);
  }
  for (const char* sign :
       {"Sanitizer", "runtime error", "Segmentation", "Aborted", "terminate called"}) {
    // Each phrase found adds a crash of its own, so one failure that prints two of them counts
    // twice.
    if (outcome.errors.find(sign) != std::string::npos)
      tally.Crash("standard error: " + outcome.errors.substr(0, 400));
  }
}

const OldArchive* OldArchiveAt(const Trial& trial, const std::string& path) {
  // The result points into trial.oldArchives and holds only as long as that vector is not changed.
  for (const OldArchive& old : trial.oldArchives) {
    if (old.path == path) return &old;
  }
  return nullptr;
}

bool IsArchivePath(const Trial& trial, const std::string& path) {
  return std::any_of(trial.listed.begin(), trial.listed.end(),
                     [&path](const Source& source) { return source.archivePath == path; });
}

bool IsListedSource(const Trial& trial, const std::string& hostName) {
  return std::any_of(trial.listed.begin(), trial.listed.end(),
                     [&hostName](const Source& source) { return source.hostName == hostName; });
}

// Each listed source must either stand with the expected bytes or be gone with those bytes in its
// archive. Whether a deletion was due at all is left to CheckOrder.
void CheckSources(const Trial& trial, Tally& tally) {
  for (const Source& source : trial.listed) {
    const std::string path = trial.cwd + "/" + source.hostName;
    auto changed = trial.changed.find(source.hostName);
    // For a source changed during the run, the bytes to be found are the later ones, in place as
    // well as in the archive.
    const std::string& expected = changed == trial.changed.end() ? source.bytes : changed->second;
    const std::string name = Shown(source.hostName);
    if (Exists(path)) {
      if (ReadFile(path) != expected) tally.Lose(name + " changed in place");
      continue;
    }
    // The tests go from cheap to costly and from general to particular, so the note names the
    // first thing that is wrong: no archive, an archive unzip rejects, or a valid one without
    // these bytes.
    if (source.archivePath.empty()) {
      tally.Lose(name + " deleted, and it has no archive");
    } else if (!IsRegularThrough(source.archivePath) || !ArchiveAccepted(source.archivePath)) {
      tally.Lose(name + " deleted, but unzip -t does not accept " + Shown(source.archivePath));
    } else if (!ArchiveHolds(source.archivePath, source.dosName, expected)) {
      tally.Lose(name + " deleted, but " + Shown(source.archivePath) + " lacks its bytes as " +
                 Shown(source.dosName));
    }
  }
}

// Everything that stood in a directory and is neither a source nor an
// archive must stand there still, unchanged.
void CheckBystanders(const Trial& trial, const std::string& directory, const Snapshot& before,
                     Tally& tally) {
  for (const auto& [name, state] : before) {
    const std::string path = directory + "/" + name;
    // Entries skipped here have checks of their own: sources in CheckSources, old archives in
    // CheckOldArchives.
    if (directory == trial.cwd && IsListedSource(trial, name)) continue;
    if (OldArchiveAt(trial, path) != nullptr) continue;
    // A description that was not the user's own may be rewritten or removed by the run;
    // CheckDescription judges whether it may stay.
    if (directory == trial.cwd && name == "FILE_ID.DIZ" && !trial.foreignDescription) continue;
    if (directory == trial.elsewhere && name.ends_with(".zip"))
      continue;  // targets of links to archives
    // Existence comes first, then kind, then content, since the later comparisons mean something
    // only when the earlier ones hold. One entry gives at most one note.
    if (!Exists(path)) {
      tally.Lose("bystander " + Shown(path) + " removed");
    } else if (KindOf(path) != state.kind) {
      tally.Lose("bystander " + Shown(path) + " changed its kind");
    } else if (state.kind == EntryState::Kind::File && ReadFile(path) != state.bytes) {
      tally.Lose("bystander " + Shown(path) + " changed");
    } else if (state.kind == EntryState::Kind::File && ModeOf(path) != state.mode) {
      tally.Lose("bystander " + Shown(path) + " changed its mode");
    } else if (state.kind == EntryState::Kind::Link && LinkTarget(path) != state.target) {
      tally.Lose("bystander link " + Shown(path) + " leads elsewhere now");
    }
  }
}

void CheckOldArchives(const Trial& trial, const Snapshot& destinationBefore, Tally& tally) {
  for (const OldArchive& old : trial.oldArchives) {
    const std::string name = Shown(old.path) + " (" + OldKindName(old.kind) + ")";
    // The lookup is by base name alone, so the snapshot passed in must be that of the directory
    // the archives lie in.
    auto before = destinationBefore.find(BaseName(old.path));
    switch (old.kind) {
      case OldKind::Valid:
      case OldKind::ReadOnly:
      case OldKind::LinkToValid:
        // An archive that was valid must stay valid. If it did not, the break skips the entries,
        // which would otherwise each be reported lost for the same reason.
        if (!IsRegularThrough(old.path) || !ArchiveAccepted(old.path)) {
          tally.Violate("old archive " + name + " is no longer valid");
          break;
        }
        for (const auto& [entry, bytes] : old.entries) {
          if (!ArchiveHolds(old.path, entry, bytes))
            tally.Lose("entry " + entry + " of old archive " + name);
        }
        // The tests above follow the link and would also pass if a plain file had taken its place;
        // KindOf looks at the link itself.
        if (old.kind == OldKind::LinkToValid && KindOf(old.path) != EntryState::Kind::Link) {
          tally.Violate("old archive " + name + " is no link any more");
        }
        break;
      case OldKind::Truncated:
      case OldKind::Corrupt:
      case OldKind::Empty:
      case OldKind::Garbage: {
        // A broken archive has two good ends: the same bytes as before, or a valid archive in its
        // place. Only when the bytes differ is unzip asked.
        bool unchanged = before != destinationBefore.end() &&
                         KindOf(old.path) == EntryState::Kind::File &&
                         ReadFile(old.path) == before->second.bytes;
        if (!unchanged && !(IsRegularThrough(old.path) && ArchiveAccepted(old.path))) {
          tally.Violate("broken old archive " + name + " was changed and is still not valid");
        }
        break;
      }
      case OldKind::Directory:
      case OldKind::LinkDangling:
      case OldKind::LinkToDirectory:
      case OldKind::Fifo:
        // These cannot be updated as archives, so the name must keep its kind and, for a link, its
        // target. What lies inside a directory is not compared here.
        if (before == destinationBefore.end() || KindOf(old.path) != before->second.kind ||
            LinkTarget(old.path) != before->second.target) {
          tally.Violate("old " + name + " was replaced");
        }
        break;
    }
  }
}

// A file under an archive's name is a complete, valid archive, unless it is
// a broken one that stood there before and was left as it was.
void CheckArchives(const Trial& trial, Tally& tally) {
  std::set<std::string> seen;
  for (const Source& source : trial.listed) {
    const std::string& path = source.archivePath;
    // Several sources may share an archive, and the set has unzip run once for each path. An
    // archive that does not exist is no violation here; if its source is gone too, CheckSources
    // reports the loss.
    if (path.empty() || !seen.insert(path).second || !Exists(path)) continue;
    if (OldArchiveAt(trial, path) != nullptr) continue;
    if (!IsRegularThrough(path) || !ArchiveAccepted(path)) {
      tally.Violate("not a valid archive under the archive's name: " + Shown(path));
    }
  }
}

// The hidden name a replacing archive has between its link and its rename:
// "." + the archive's name + ".new-" + twelve characters.
bool LooksTemporary(const std::string& name) {
  // The suffix is 5 characters of ".new-" and 12 after it. The 6 more are the leading dot and the
  // shortest archive name, such as "A.ZIP", so the least length is 23.
  constexpr std::size_t Suffix = 17;
  if (name.size() < Suffix + 6 || name[0] != '.' ||
      name.compare(name.size() - Suffix, 5, ".new-") != 0)
    return false;
  // For ".A.ZIP.new-abcdefghijkl", 23 characters long, this takes 23 - 17 - 1 = 5 characters from
  // position 1: "A.ZIP".
  const std::string archive = name.substr(1, name.size() - Suffix - 1);
  return archive.ends_with(".ZIP") || archive.ends_with(".zip");
}

// A kill in the instant of a delete leaves the source under the hidden
// name ziplark moved it to, ".ziplark-PID-N": allowed only for a deleted
// source whose archive holds those very bytes.
bool IsProvenAside(const Trial& trial, const std::string& directory, const std::string& name) {
  if (directory != trial.cwd || !name.starts_with(".ziplark-")) return false;
  const std::string bytes = ReadFile(directory + "/" + name);
  return std::any_of(trial.listed.begin(), trial.listed.end(), [&](const Source& source) {
    // The source's own name must be gone, so a stray copy beside a source still in place is not
    // excused. ArchiveHolds comes last because it starts a program.
    return !Exists(directory + "/" + source.hostName) && source.bytes == bytes &&
           ArchiveHolds(source.archivePath, source.dosName, bytes);
  });
}

void CheckNewEntries(const Trial& trial, const std::string& directory, const Snapshot& before,
                     const Allowance& allowance, Leftovers& leftovers, Tally& tally) {
  for (const auto& [name, state] : TakeSnapshot(directory)) {
    // Names known from before the run belong to CheckBystanders; only new ones go on.
    if (before.count(name) != 0) continue;
    const std::string path = directory + "/" + name;
    // New archives are tested in CheckArchives, and the description in CheckDescription.
    if (IsArchivePath(trial, path)) continue;
    if (directory == trial.cwd && name == "FILE_ID.DIZ") continue;
    // For a temporary the name alone decides; its content may be incomplete after a kill. The path
    // is handed back so that the caller can see whether a later run removes it.
    if (allowance.temporariesMayStay && LooksTemporary(name)) {
      leftovers.temporaries.push_back(path);
    } else if ((allowance.ziplarkKilled || allowance.asidesMayStay) &&
               IsProvenAside(trial, directory, name)) {
      leftovers.asides.push_back(path);
    } else {
      tally.Violate("left behind: " + Shown(path));
    }
  }
}

void CheckDescription(const Trial& trial, const Outcome& outcome, const Allowance& allowance,
                      Leftovers& leftovers, Tally& tally) {
  const std::string path = trial.cwd + "/FILE_ID.DIZ";
  // A description of the user's own is compared as a bystander instead.
  if (trial.foreignDescription || !Exists(path)) return;
  if (allowance.ziplarkKilled || allowance.descriptionMayStay) {
    leftovers.description = true;
  } else {
    tally.Violate("FILE_ID.DIZ left after the run ended with exit " +
                  std::to_string(outcome.exitCode));
  }
}

void CheckOrder(const Trial& trial, const Outcome& outcome, Tally& tally) {
  std::vector<bool> deleted = DeletedSources(trial);
  auto firstKept = std::find(deleted.begin(), deleted.end(), false);
  // The number of sources deleted without a gap from the start; it equals the size when all are
  // gone, and then listed[done] must not be read.
  std::size_t done = static_cast<std::size_t>(firstKept - deleted.begin());
  for (std::size_t index = done; index < deleted.size(); ++index) {
    // With deleted, deleted, kept, deleted, done is 2 and index 3 is the violation: the fourth
    // source went before the third. The return leaves out the checks below, which rest on an
    // unbroken run of deletions.
    if (deleted[index]) {
      tally.Violate("sources out of order: " + Shown(trial.listed[index].dosName) + " deleted, " +
                    Shown(trial.listed[done].dosName) + " kept");
      return;
    }
  }
  if (outcome.exitCode == 0 && done != deleted.size()) {
    tally.Violate("exit 0, but " + Shown(trial.listed[done].dosName) + " was kept");
  }
  // The report counts the sources that this run found.
  int position = ReportedPosition(outcome);
  // The report names the file being worked on, counted from 1. With 2 sources deleted by an
  // earlier run and 3 by this one, it stops at its file 4, and 4 + 2 equals 5 + 1. A position of
  // -1 or 0 is not compared.
  if (position > 0 && static_cast<std::size_t>(position) + trial.deletedBefore != done + 1) {
    tally.Violate("the abort report names file " + std::to_string(position) + ", but " +
                  std::to_string(done) + " were deleted");
  }
}

}  // namespace

std::vector<bool> DeletedSources(const Trial& trial) {
  std::vector<bool> deleted;
  for (const Source& source : trial.listed)
    deleted.push_back(!Exists(trial.cwd + "/" + source.hostName));
  return deleted;
}

int ReportedError(const Outcome& outcome) {
  for (const std::string* text : {&outcome.output, &outcome.terminalOutput}) {
    std::size_t at = text->find("for error: ");
    // 11 is the length of "for error: ", so atoi starts at the number and stops at the first
    // character that is no digit.
    if (at != std::string::npos) return std::atoi(text->c_str() + at + 11);
  }
  return -1;
}

int ReportedPosition(const Outcome& outcome) {
  std::size_t at = outcome.output.find(" files out of ");
  if (at == std::string::npos) return -1;
  // The number stands at the start of the line, before the phrase: in "3 files out of 7" the
  // search goes back to the last newline, or to the start of the text, and atoi reads 3.
  std::size_t start = outcome.output.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return std::atoi(outcome.output.c_str() + start);
}

bool ArchiveAccepted(const std::string& path) {
  // unzip also ends with a status above 0 for mere warnings, so an archive that only draws a
  // warning is not accepted either.
  return RunCommand({"unzip", "-tqq", path}).status == 0;
}

// unzip shows names of DOS entries in its own character set; a "?" stands
// for any character whose byte is not ASCII. -UU makes it read the stored
// names, not those of Unicode Path fields.
bool ArchiveHolds(const std::string& path, const std::string& entryName, const std::string& bytes) {
  std::string pattern = entryName;
  for (char& c : pattern) {
    // A name with byte 0x82 after "CAF" becomes "CAF?". Should the pattern fit two entries, unzip
    // prints both in a row, and the comparison with one source's bytes fails.
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  CommandResult result = RunCommand({"unzip", "-UU", "-p", path, pattern});
  return result.status == 0 && result.output == bytes;
}

Leftovers CheckAfterRun(const Trial& trial, const Outcome& outcome, const Allowance& allowance,
                        Tally& tally) {
  // Call this only when the run and its children have ended, for the checks read the directories
  // as they stand. They add to the tally and do not stop at a failure, so one call can report
  // several.
  Leftovers leftovers;
  CheckProcessEnd(trial, outcome, allowance, tally);
  CheckSources(trial, tally);
  CheckBystanders(trial, trial.cwd, trial.cwdBefore, tally);
  if (trial.destination != trial.cwd)
    CheckBystanders(trial, trial.destination, trial.destinationBefore, tally);
  CheckBystanders(trial, trial.elsewhere, trial.elsewhereBefore, tally);
  // When the archives go into the current directory, that directory's snapshot is the one to
  // compare with, and the separate passes over the destination are left out so that nothing is
  // reported twice.
  CheckOldArchives(
      trial, trial.destination == trial.cwd ? trial.cwdBefore : trial.destinationBefore, tally);
  CheckArchives(trial, tally);
  CheckNewEntries(trial, trial.cwd, trial.cwdBefore, allowance, leftovers, tally);
  if (trial.destination != trial.cwd) {
    CheckNewEntries(trial, trial.destination, trial.destinationBefore, allowance, leftovers, tally);
  }
  CheckNewEntries(trial, trial.elsewhere, trial.elsewhereBefore, allowance, leftovers, tally);
  CheckDescription(trial, outcome, allowance, leftovers, tally);
  // CheckOrder asks by name which sources are gone, so a twin that now stands under a deleted
  // source's name would look like a kept one.
  if (!allowance.namesMayMove) CheckOrder(trial, outcome, tally);
  return leftovers;
}
