// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "dosview/dos_names.h"
#include "fault/trial.h"
#include "support/run_binary.h"

namespace {

// Builds the world for one randomized run of an archiving program, from directories and sources to
// leftover archives and the launch itself, with every random choice drawn from the trial's
// generator. State gathers in Trial: the directories come first, then sources on disk, then
// ListSources reads them back as DOS names and works out each archive path. AddOldArchive needs
// those paths to plant something where an archive will go. RecordBefore must follow all of this,
// because its snapshots are the baseline, and LaunchFor takes its time limit from the listed
// sources.
std::string Lower(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return text;
}

std::string Upper(std::string text) {
  for (char& c : text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return text;
}

const std::vector<std::string> Words = {"song",  "the",  "beat",    "loop",   "sample", "bass",
                                        "drum",  "lead", "intro",   "outro",  "pad",    "chord",
                                        "tempo", "mod",  "tracker", "pattern"};

// Words are added until the text is long enough, then the excess is cut, so the result has exactly
// the requested size and may end inside a word or a line ending. One text uses a single style of
// line ending throughout.
std::string TextLike(Random& random, std::size_t size) {
  std::string text;
  const bool dosLines = random.Chance(50);
  while (text.size() < size) {
    text += random.Pick(Words);
    int pick = static_cast<int>(random.Below(10));
    text += pick == 0 ? (dosLines ? "\r\n" : "\n") : pick == 1 ? ", " : " ";
    if (random.Chance(5)) text += std::to_string(random.Below(100000));
  }
  text.resize(size);
  return text;
}

std::string RandomBytes(Random& random, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random.Next() >> 56);
  return bytes;
}

// Where a DOS path leads, seen from the trial's current directory.
std::string ResolveFrom(const std::string& cwd, const std::string& dosPath) {
  // The lookup depends on the current directory, which belongs to the whole process, so it is
  // switched for one call and put back before any return. If either switch fails the process
  // aborts, since later relative paths would lead elsewhere.
  char here[4096];
  if (getcwd(here, sizeof here) == nullptr || chdir(cwd.c_str()) != 0) std::abort();
  ResolvedPath resolved;
  int result = ResolveDosPath(dosPath, resolved);
  if (chdir(here) != 0) std::abort();
  // Results 0 and 2 both go on to use the host path. Any other result gives an empty string, which
  // callers take as no usable path.
  if (result != 0 && result != 2) return "";
  if (resolved.hostPath.empty()) return "";
  std::string path =
      resolved.hostPath.front() == '/' ? resolved.hostPath : cwd + "/" + resolved.hostPath;
  // The directory as the file system names it, so that paths compare.
  std::size_t slash = path.rfind('/');
  char directory[4096];
  // Only the directory part is resolved. The last component may not exist yet, or may be a link
  // that has to keep its own name rather than its target's.
  if (realpath(path.substr(0, slash).c_str(), directory) == nullptr) return "";
  return std::string(directory) + path.substr(slash);
}

// Makes the argument ready for a file name to be appended: "OUT" becomes "OUT\", while "C:" and
// "OUT\" stay as they are. An empty argument stays empty, so the name is then relative to the
// current directory.
std::string DestinationPrefix(const std::string& argument) {
  if (argument.empty()) return "";
  char last = argument.back();
  return (last == '\\' || last == '/' || last == ':') ? argument : argument + "\\";
}

// A valid archive made by Info-ZIP's zip from the given entries, as bytes.
std::string MakeZip(const Trial& trial, const std::map<std::string, std::string>& entries,
                    bool stored) {
  std::string work = trial.control + "/zipwork";
  mkdir(work.c_str(), 0755);
  // -j drops the directory part, so entries carry the bare map keys as names, and -X leaves out
  // extra file attributes. Files are passed in map order, which AddOldArchive relies on to know
  // which entry comes first.
  std::vector<std::string> command = {"zip", "-q", "-j", "-X"};
  if (stored) command.push_back("-0");
  command.push_back(work + "/made.zip");
  for (const auto& [name, bytes] : entries) {
    WriteHostFile(work + "/" + name, bytes);
    command.push_back(work + "/" + name);
  }
  RunCommand(command);
  std::string zip = ReadFile(work + "/made.zip");
  // The work directory must go before the next call: zip adds to an archive that already exists,
  // so entries from this one would leak into the next.
  RunCommand({"rm", "-rf", work});
  return zip;
}

std::map<std::string, std::string> KeptEntries(Random& random) {
  std::map<std::string, std::string> entries;
  // The first entry in map order, and one asked to hold at least a byte, which the Corrupt case
  // needs in order to have something to change.
  entries["KEEP1.TXT"] = TextLike(random, static_cast<std::size_t>(random.Between(1, 3000)));
  if (random.Chance(50))
    entries["KEEP2.DAT"] = RandomBytes(random, static_cast<std::size_t>(random.Between(1, 20000)));
  return entries;
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

const char* OldKindName(OldKind kind) {
  switch (kind) {
    case OldKind::Valid:
      return "valid";
    case OldKind::ReadOnly:
      return "read-only";
    case OldKind::Truncated:
      return "truncated";
    case OldKind::Corrupt:
      return "corrupt";
    case OldKind::Empty:
      return "empty";
    case OldKind::Garbage:
      return "garbage";
    case OldKind::Directory:
      return "directory";
    case OldKind::LinkToValid:
      return "link to a valid archive";
    case OldKind::LinkDangling:
      return "dangling link";
    case OldKind::LinkToDirectory:
      return "link to a directory";
    case OldKind::Fifo:
      return "fifo";
  }
  return "?";
}

// True for the kinds that are regular files without a sound archive inside. Directories, links and
// fifos are not counted, whatever they lead to.
bool IsBroken(OldKind kind) {
  return kind == OldKind::Truncated || kind == OldKind::Corrupt || kind == OldKind::Empty ||
         kind == OldKind::Garbage;
}

// Records one level of a directory by name, without descending. A directory that cannot be opened
// gives the same empty snapshot as one with no entries.
Snapshot TakeSnapshot(const std::string& directory) {
  Snapshot snapshot;
  DIR* stream = opendir(directory.c_str());
  if (stream == nullptr) return snapshot;
  while (const dirent* entry = readdir(stream)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = directory + "/" + name;
    struct stat status;
    // lstat describes a link itself instead of following it. An entry that cannot be examined is
    // left out.
    if (lstat(path.c_str(), &status) != 0) continue;
    EntryState state;
    if (S_ISREG(status.st_mode)) {
      state.kind = EntryState::Kind::File;
      state.bytes = ReadFile(path);
      state.mode = status.st_mode & 07777;
    } else if (S_ISDIR(status.st_mode)) {
      state.kind = EntryState::Kind::Directory;
    } else if (S_ISLNK(status.st_mode)) {
      state.kind = EntryState::Kind::Link;
      char target[4096];
      ssize_t length = readlink(path.c_str(), target, sizeof target);
      // readlink does not terminate its result, so the length it returns is what bounds the text.
      if (length > 0) state.target.assign(target, static_cast<std::size_t>(length));
      struct stat through;
      // stat follows the link here, and the bytes are read only when it ends at a regular file. A
      // dangling link or one to a directory keeps just its target text. A fifo gets no branch at
      // all, as opening one to read could block.
      if (stat(path.c_str(), &through) == 0 && S_ISREG(through.st_mode)) {
        state.linkToFile = true;
        state.bytes = ReadFile(path);
      }
    }
    snapshot[name] = state;
  }
  closedir(stream);
  return snapshot;
}

// The root must already exist, because mkdir creates just the last component of a path.
void MakeTrialDirectories(Trial& trial, const std::string& root) {
  trial.root = root;
  trial.cwd = root + "/src";
  trial.destination = root + "/arc";
  trial.control = root + "/ctl";
  trial.elsewhere = root + "/elsewhere";
  for (const std::string& directory :
       {trial.cwd, trial.destination, trial.control, trial.elsewhere}) {
    mkdir(directory.c_str(), 0755);
  }
}

std::string MakeContent(Random& random, int sizeClass) {
  static const std::size_t Bounds[][2] = {
      {0, 0}, {1, 64}, {65, 4096}, {4097, 65536}, {65537, 300000}};
  const std::size_t size =
      static_cast<std::size_t>(random.Between(static_cast<std::int64_t>(Bounds[sizeClass][0]),
                                              static_cast<std::int64_t>(Bounds[sizeClass][1])));
  switch (random.Below(4)) {
    case 0:
      return TextLike(random, size);
    case 1:
      return RandomBytes(random, size);
    case 2:
      return std::string(size, static_cast<char>(random.Chance(50) ? 0 : 'A'));
    default: {
      // The first half is text and the rest random bytes. Taking the rest from mixed.size() keeps
      // the total exact for odd sizes: 101 splits into 50 and 51.
      std::string mixed = TextLike(random, size / 2);
      return mixed + RandomBytes(random, size - mixed.size());
    }
  }
}

std::string RandomContent(Random& random) {
  int roll = static_cast<int>(random.Below(100));
  // The thresholds are cumulative, so class 0 (empty) gets 5 rolls in 100, class 1 gets 15, class
  // 2 gets 30, class 3 gets 38 and class 4 the last 12. A roll of 50 gives class 3.
  int sizeClass = roll < 5 ? 0 : roll < 20 ? 1 : roll < 50 ? 2 : roll < 88 ? 3 : 4;
  return MakeContent(random, sizeClass);
}

bool WriteHostFile(const std::string& path, const std::string& bytes, bool readOnly) {
  int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (descriptor < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
    // write may take fewer bytes than offered, so the loop resumes from what is done. An error or
    // a zero count ends it, and the size check below then reports failure.
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
  }
  // close comes first in the condition so that the descriptor is released even after a short
  // write.
  bool complete = close(descriptor) == 0 && done == bytes.size();
  // The mode is narrowed only after the content is in place.
  if (readOnly) chmod(path.c_str(), 0444);
  return complete;
}

void AddOrdinarySources(Trial& trial, int count) {
  static const std::vector<std::string> Bases = {"song", "track", "beat",  "loop",   "intro",
                                                 "demo", "x",     "a",     "sample", "Theme",
                                                 "BASS", "lead",  "outro", "z9"};
  static const std::vector<std::string> Companions = {".txt", ".NFO", ".doc", ".s3m"};
  // Holds lower-cased names up to the first dot, including those already on disk. Archives are
  // named after the base alone, so two sources sharing one would compete for the same archive.
  std::set<std::string> taken;
  for (const auto& [name, state] : TakeSnapshot(trial.cwd))
    taken.insert(Lower(name.substr(0, name.find('.'))));
  Random& random = trial.random;
  // The counter moves only when a source has been written; a base already taken is simply drawn
  // again. The count must therefore stay below the number of distinct bases that can be formed.
  for (int made = 0; made < count;) {
    std::string base = random.Pick(Bases);
    if (random.Chance(60)) base += std::to_string(random.Below(100));
    // Pushes the base past the eight characters a DOS name allows.
    if (random.Chance(8)) base += "_long_name";
    if (!taken.insert(Lower(base)).second) continue;
    std::string ext = trial.ext;
    int casing = static_cast<int>(random.Below(3));
    // For "mod" the three casings are "mod", "MOD" and "Mod". The extension must not be empty, as
    // substr(1) would throw.
    ext = casing == 0   ? Lower(ext)
          : casing == 1 ? Upper(ext)
                        : Upper(ext.substr(0, 1)) + Lower(ext.substr(1));
    WriteHostFile(trial.cwd + "/" + base + "." + ext, RandomContent(random), random.Chance(25));
    if (random.Chance(30)) {
      // A companion shares the source's base but not its drawn extension.
      WriteHostFile(trial.cwd + "/" + base + random.Pick(Companions), MakeContent(random, 2),
                    random.Chance(20));
    }
    ++made;
  }
}

std::string DosBase(const std::string& dosName) {
  return dosName.substr(0, dosName.find('.'));
}

void ListSources(Trial& trial) {
  trial.listed.clear();
  trial.unlisted.clear();
  std::vector<DosEntry> entries;
  ListDosDirectory(trial.cwd, entries);
  // A DOS extension has at most three characters, so a longer one is cut: "s3mx" gives "*.S3M".
  const std::string pattern = "*." + Upper(trial.ext.substr(0, 3));
  const std::string prefix = DestinationPrefix(trial.destArgument);
  for (const DosEntry& entry : entries) {
    if ((entry.attributes & (HiddenAttribute | SystemAttribute | DirectoryAttribute)) != 0)
      continue;
    if (!MatchesDosPattern(pattern, entry.dosName)) continue;
    // The cap applies in the order the directory listing gives, which is why sorting waits until
    // the loop is done. Sorting first would change which entries fall into unlisted.
    if (trial.listed.size() == 3000) {
      trial.unlisted.push_back(entry.hostName);
      continue;
    }
    Source source;
    source.hostName = entry.hostName;
    source.dosName = entry.dosName;
    source.bytes = ReadFile(trial.cwd + "/" + entry.hostName);
    // May be empty when the destination does not resolve; AddOldArchive then skips the source.
    source.archivePath = ResolveFrom(trial.cwd, prefix + DosBase(entry.dosName) + ".ZIP");
    trial.listed.push_back(source);
  }
  std::sort(trial.listed.begin(), trial.listed.end(),
            [](const Source& a, const Source& b) { return a.dosName < b.dosName; });
}

void AddOldArchive(Trial& trial, const Source& source, OldKind kind, bool mayHoldSource) {
  struct stat status;
  // lstat also finds a dangling link, so nothing already planted at this path is replaced.
  // Returning early here, or on a failure below, leaves no record in oldArchives.
  if (source.archivePath.empty() || lstat(source.archivePath.c_str(), &status) == 0) return;
  Random& random = trial.random;
  OldArchive old;
  old.kind = kind;
  old.path = source.archivePath;
  std::map<std::string, std::string> entries = KeptEntries(random);
  // The archive is built from this wider map, while old.entries records only the kept ones, so the
  // optional extras below are not part of the record.
  std::map<std::string, std::string> everything = entries;
  // An older copy of the source, which the update must not replace.
  if (mayHoldSource && IsAscii(source.dosName) && random.Chance(40))
    everything[source.dosName] = "an older " + source.dosName;
  if (random.Chance(30)) everything["FILE_ID.DIZ"] = "An old description\r\n";
  const std::string& path = old.path;
  switch (kind) {
    case OldKind::Valid:
    case OldKind::ReadOnly:
      if (!WriteHostFile(path, MakeZip(trial, everything, random.Chance(30)),
                         kind == OldKind::ReadOnly)) {
        unlink(path.c_str());
        return;
      }
      old.entries = entries;
      break;
    case OldKind::Truncated: {
      std::string zip = MakeZip(trial, everything, false);
      // At least one byte stays, which keeps this distinct from Empty, and at least one goes. A
      // zip's closing record sits at its very end, so any cut damages it.
      WriteHostFile(path, zip.substr(0, static_cast<std::size_t>(random.Between(
                                            1, static_cast<std::int64_t>(zip.size()) - 1))));
      break;
    }
    case OldKind::Corrupt: {
      // A stored entry with one byte of its data changed: its CRC-32 fails.
      std::string zip = MakeZip(trial, entries, true);
      // A local header has 30 fixed bytes, with the little-endian name length at 26 and the extra
      // length at 28, followed by name, extra field and data. KEEP1.TXT has 9 characters, so
      // without an extra field its data starts at 39.
      std::size_t nameLength =
          static_cast<unsigned char>(zip[26]) | static_cast<unsigned char>(zip[27]) << 8;
      std::size_t extraLength =
          static_cast<unsigned char>(zip[28]) | static_cast<unsigned char>(zip[29]) << 8;
      std::size_t dataLength = entries.begin()->second.size();
      // Storing without compression makes the data length equal the entry's size, so the offset
      // stays inside the data. XOR with a nonzero value always changes the byte.
      zip[30 + nameLength + extraLength + random.Below(dataLength)] ^= 0x55;
      WriteHostFile(path, zip);
      break;
    }
    case OldKind::Empty:
      WriteHostFile(path, "");
      break;
    case OldKind::Garbage:
      // The fixed prefix keeps random bytes from ever beginning with the zip signature "PK".
      WriteHostFile(path,
                    "XX" + RandomBytes(random, static_cast<std::size_t>(random.Between(1, 3000))));
      break;
    case OldKind::Directory:
      mkdir(path.c_str(), 0755);
      if (random.Chance(50)) WriteHostFile(path + "/inside.txt", "inside");
      break;
    case OldKind::LinkToValid: {
      // The number of archives recorded so far serves as a suffix, so each recorded link has its
      // own target.
      std::string target =
          trial.elsewhere + "/real" + std::to_string(trial.oldArchives.size()) + ".zip";
      if (!WriteHostFile(target, MakeZip(trial, everything, false)) ||
          symlink(target.c_str(), path.c_str()) != 0) {
        return;
      }
      old.entries = entries;
      break;
    }
    case OldKind::LinkDangling:
      // The target is not created here. A write through the link would make it appear in
      // elsewhere, which RecordBefore also captures.
      if (symlink((trial.elsewhere + "/missing.zip").c_str(), path.c_str()) != 0) return;
      break;
    case OldKind::LinkToDirectory: {
      std::string target = trial.elsewhere + "/dir" + std::to_string(trial.oldArchives.size());
      mkdir(target.c_str(), 0755);
      if (symlink(target.c_str(), path.c_str()) != 0) return;
      break;
    }
    case OldKind::Fifo:
      if (mkfifo(path.c_str(), 0644) != 0) return;
      break;
  }
  trial.oldArchives.push_back(old);
}

// The control directory is left out, as sanitizer logs from the run are directed there.
void RecordBefore(Trial& trial) {
  trial.cwdBefore = TakeSnapshot(trial.cwd);
  trial.destinationBefore = TakeSnapshot(trial.destination);
  trial.elsewhereBefore = TakeSnapshot(trial.elsewhere);
}

std::vector<std::pair<std::string, std::string>> RunEnvironment(const Trial& trial) {
  auto joined = [](const char* name, const std::string& ours) {
    const char* found = std::getenv(name);
    // Options already in the environment are kept and ours follow after a colon, since sanitizers
    // let a later setting win. An inherited "a=1" gives "a=1:log_path=...", and an unset or empty
    // variable adds no stray colon.
    return std::string(found != nullptr && *found != '\0' ? std::string(found) + ":" : "") + ours;
  };
  const std::string log = "log_path=" + trial.control + "/sanitizer";
  return {
      {"ASAN_OPTIONS", joined("ASAN_OPTIONS", log + ":exitcode=86")},
      {"UBSAN_OPTIONS", joined("UBSAN_OPTIONS", log + ":exitcode=86:print_stacktrace=1")},
      {"TERM", "xterm"},
  };
}

Launch LaunchFor(const Trial& trial) {
  Launch launch;
  launch.arguments = {trial.ext};
  // An empty destination is left off entirely instead of being passed as an empty argument.
  if (!trial.destArgument.empty()) launch.arguments.push_back(trial.destArgument);
  launch.directory = trial.cwd;
  launch.environment = RunEnvironment(trial);
  // Half a second per listed source on top of two minutes: 3000 sources allow 1620 seconds.
  // ListSources must have run, or only the base applies.
  launch.timeLimitSeconds = 120 + static_cast<double>(trial.listed.size()) * 0.5;
  return launch;
}
