// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_DOS_NAMES_H_
#define ZIPLARK_DOSVIEW_DOS_NAMES_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

// The DOS view of the host file system: every host entry has an 8.3 name in
// upper-case code page 437, derived from its own host name alone, so that
// ziplark and the programs it runs agree on which file a DOS name means.

constexpr std::uint8_t ReadOnlyAttribute = 0x01;
constexpr std::uint8_t HiddenAttribute = 0x02;
constexpr std::uint8_t SystemAttribute = 0x04;
constexpr std::uint8_t DirectoryAttribute = 0x10;
constexpr std::uint8_t ArchiveAttribute = 0x20;

struct DosEntry {
  std::string hostName;  // the entry's bytes on disk
  std::string dosName;   // 8.3, upper case, code page 437
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
  std::time_t modified = 0;
  bool sharesName = false;  // another entry wanted the same DOS name
};

// The host name's own DOS name when it can stand as one (IsOwnDosName), else
// its first alias.
std::string DosNameFor(std::string_view hostName);
// The alias (which = 1), second alias (which = 2) or further alias (up to
// 256) of a host name: its first valid character other than "-" ("_" if
// none), six base-32 digits (0-9, A-V) with a "~" before the last, then "."
// and the first three valid characters of its last extension, if any. The
// digits spell, most significant first, the 32-bit FNV-1a hash of the bytes
// before the last dot (preceded by the byte which - 1 from the second alias
// on) folded to 30 bits as (hash >> 30) ^ (hash & 3FFFFFFFh). A view gives
// a third or later alias only to an entry that all its earlier names were
// taken from, and such a name is held by the run (held_names.h): only the
// run and the programs it starts look it up.
std::string AliasFor(std::string_view hostName, int which);
bool IsValidDosName(std::string_view cp437Name);
bool IsDeviceName(std::string_view cp437Name);
// A valid 8.3 name that is no device name and does not begin with "-", which
// a command line would read as an option.
bool IsOwnDosName(std::string_view cp437Name);

// One snapshot of a host directory as DOS lists it: sorted by host bytes,
// clashing names moved to aliases or left out; FIFOs, sockets, devices and
// dangling links left out. 0, or a DOS error number (3: no such directory).
// Names held for the directory (dosview/held_names.h) stay with their entries.
int ListDosDirectory(const std::string& hostDirectory, std::vector<DosEntry>& entries);

// The same from a reading, and then holds the names of the entries that share
// one for the rest of the run, and keeps a snapshot of the directory's names.
// Here a name also goes to no entry that the claim test says it is claimed
// for by another file; that entry goes on to its aliases, and is held.
int ListAndHoldDosDirectory(const std::string& hostDirectory, std::vector<DosEntry>& entries);
// The run's claim test: true when the DOS name must not go to the host name,
// because a file of another host name holds it already (its archive's entry
// of that name records that other host name). None by default.
void SetNameClaimTest(bool (*claimed)(std::string_view dosName, std::string_view hostName));

// A DOS path resolved through the view. hostPath is the host file the path
// names; when only the last component is missing (result 2) hostPath is where
// a file created under that name goes (the DOS name's bytes as UTF-8), and
// empty when the last component holds a wildcard. hostDirectory is the host
// directory the last component was looked up in (for results 0 and 2), or
// the directory itself when the path ends in a drive, a separator, "." or "..".
// Relative paths give paths relative to the current directory.
struct ResolvedPath {
  std::string hostPath;
  std::string hostDirectory;
  bool exists = false;
};
// 0, 2 (last component missing, or a wildcard in it), 3 (a directory on the
// way missing, or a wildcard in it) or 5 (the directory cannot be read, or
// the missing name is taken by an entry the view does not show, such as a
// FIFO or a dangling link, so nothing may be created under it).
// "\" and "/" separate; a drive letter names the root; ".." is taken back
// lexically. Each component matches, among entries the view can show, the
// one whose bytes equal it (in UTF-8), else one equal but for ASCII case,
// else one that has it as DOS name, alias or second alias (the one the view
// shows under it, if any); ties go to the first by bytes. A held name means
// its own entry first, and an entry with a held name answers to no other.
int ResolveDosPath(std::string_view dosPath, ResolvedPath& resolved);

// The entry names of an open host directory, "." and ".." left out, in no
// set order: the run's snapshot of it while that is current
// (dosview/directory_snapshot.h), else a reading. The descriptor stays
// open. False, with errno, when the directory cannot be read.
bool ReadEntryNames(int directoryDescriptor, std::vector<std::string>& names);

// A host name in a host directory, "." giving the name alone.
std::string JoinHostPath(const std::string& directory, std::string_view name);

// Splits a DOS path at its last "\", "/" or ":" into directory and name; the
// directory keeps that separator, so directory + name is the path again.
void SplitDosPath(std::string_view dosPath, std::string& directory, std::string& name);

// DOS wildcard matching of an 8.3 name: base and extension match separately,
// "*" fills the rest of its field, "?" matches one character or none at the
// field's end. A pattern without a dot matches names without an extension;
// "*" and "*.*" match every name. Letters match regardless of ASCII case.
bool MatchesDosPattern(std::string_view pattern, std::string_view dosName);
bool HasWildcard(std::string_view name);

// The DOS attributes of a host file as the view gives them (read-only: owner
// write bit clear; hidden: leading dot; system: neither file nor directory).
std::uint8_t DosAttributesOf(std::string_view hostName, unsigned mode);

#endif  // ZIPLARK_DOSVIEW_DOS_NAMES_H_
