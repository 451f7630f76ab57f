#ifndef ZIPLARK_DOS_DOS_NAMES_H_
#define ZIPLARK_DOS_DOS_NAMES_H_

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
};

// The host name's own DOS name when it is a valid 8.3 name that is no
// device name, else its first alias.
std::string DosNameFor(std::string_view hostName);
// The alias (which = 1) or second alias (which = 2) of a host name.
std::string AliasFor(std::string_view hostName, int which);
bool IsValidDosName(std::string_view cp437Name);
bool IsDeviceName(std::string_view cp437Name);

// One snapshot of a host directory as DOS lists it: sorted by host bytes,
// clashing names moved to aliases or left out; FIFOs, sockets, devices and
// dangling links left out. 0, or a DOS error number (3: no such directory).
int ListDosDirectory(const std::string& hostDirectory, std::vector<DosEntry>& entries);

// A DOS path resolved through the view. hostPath is the host file the path
// names; when only the last component is missing (result 2) hostPath is where
// a file created under that name goes (the DOS name's bytes as UTF-8).
struct ResolvedPath {
  std::string hostPath;
  std::string hostDirectory;
  bool exists = false;
};
// 0, 2 (last component missing, or a wildcard in it) or 3 (a directory on
// the way missing). "\" and "/" separate; a drive letter names the root.
int ResolveDosPath(std::string_view dosPath, ResolvedPath& resolved);

// Splits a DOS path at its last "\", "/" or ":" into directory and name.
void SplitDosPath(std::string_view dosPath, std::string& directory, std::string& name);

// DOS wildcard matching of an 8.3 name: base and extension match separately,
// "*" fills the rest of its field, "?" matches one character or none at the
// field's end.
bool MatchesDosPattern(std::string_view pattern, std::string_view dosName);
bool HasWildcard(std::string_view name);

// The DOS attributes of a host file as the view gives them (read-only: owner
// write bit clear; hidden: leading dot; system: neither file nor directory).
std::uint8_t DosAttributesOf(std::string_view hostName, unsigned mode);

#endif  // ZIPLARK_DOS_DOS_NAMES_H_
