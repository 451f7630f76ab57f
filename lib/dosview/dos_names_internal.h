// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_DOS_NAMES_INTERNAL_H_
#define ZIPLARK_DOSVIEW_DOS_NAMES_INTERNAL_H_

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the pieces of the DOS view (dos_names.h) share among themselves.

// The rules of a name and its aliases: dos_name_rules.cc.
constexpr std::size_t MaxBaseLength = 8;
constexpr std::size_t MaxExtensionLength = 3;
// Aliases from the second on seed the hash with one byte, which - 1.
constexpr int LastAlias = 256;

// The hash the alias (which) of a host name of this base spells.
std::uint32_t AliasHash(std::string_view base, int which);
// The host name before its last dot; all of it when it has none.
std::string_view HostBase(std::string_view hostName);
// The alias hash a DOS name spells, when it has an alias's shape.
std::optional<std::uint32_t> HashSpelledBy(std::string_view dosName);
// Every name an entry can be known by: its DOS name, alias and second alias.
std::array<std::string, 3> NamesOf(std::string_view hostName);

// The host file system: host_directory.cc.
// An open host directory: a descriptor to look at its entries by name.
struct HostDirectory {
  int descriptor = -1;
  HostDirectory() = default;
  HostDirectory(const HostDirectory&) = delete;
  HostDirectory& operator=(const HostDirectory&) = delete;
  ~HostDirectory();
};

bool OpenHostDirectory(const std::string& path, HostDirectory& directory);
// The view shows regular files and directories, links to them included.
bool StatListable(const HostDirectory& directory, const std::string& name, struct stat& status);
bool IsListable(const HostDirectory& directory, const std::string& name, mode_t& mode);
// A reading of the directory itself, never the run's snapshot of it.
bool ReadDirectory(int directoryDescriptor, std::vector<std::string>& names);

struct HeldNames;

// The choice of shown names: shown_names.cc.
// The DOS name the view shows for each listed entry (empty for one left
// out), and whether another entry wanted the same name.
struct ShownNames {
  std::vector<std::string> names;
  std::vector<bool> shared;
};

// Host names come sorted by bytes. Held names go to their entries first.
// Every DOS name is settled before any alias, every alias before any second
// alias; within one round the entry whose bytes are its DOS name in UTF-8
// wins, else the first by bytes. Entries still without a name go on to
// further aliases, the third and on, until each has one: names that share
// a base and the first three characters of an extension (x.mod, x.Mod,
// x.MOD, x.modx) all want the same two aliases, and none may be left out.
// With claims, the run's claim test (SetNameClaimTest) keeps a name from an
// entry it is claimed for.
ShownNames ChooseShownNames(const std::vector<std::string>& hostNames,
                            const std::vector<bool>& listed, const HeldNames* held,
                            bool withClaims = false);

// The lookup of one name in one directory: entry_lookup.cc, alias_lookup.cc.
// Finds the listable entry a DOS name means: bytes equal, else equal but for
// ASCII case, else one with the name as DOS name, alias or second alias (the
// one the view shows under it first, then by bytes), a held name its own
// entry before all. 0 with the entry's name and mode, 2 when none, or the DOS
// number of a directory that cannot be read.
int FindEntry(const std::string& directoryPath, std::string_view dosName, std::string& hostName,
              mode_t& mode);

// The host names of one directory, with the hashes of their aliases.
struct DirectoryNames {
  std::vector<std::string> hostNames;
  std::vector<std::array<std::uint32_t, 2>> aliasHashes;
};

DirectoryNames HashedNames(std::vector<std::string> hostNames);
// The entries that carry a DOS name as their DOS name, alias or second
// alias.
std::vector<std::size_t> EntriesNamed(const DirectoryNames& directory, std::string_view dosName);
// The host name the view shows under a DOS name, empty when none. Only the
// entries linked to it through shared names contend for it, so the view is
// worked out for those alone.
std::string EntryShownAs(const HostDirectory& directory, const DirectoryNames& names,
                         std::string_view dosName);

inline bool ByBytes(const std::string& a, const std::string& b) {
  return a < b;
}

#endif  // ZIPLARK_DOSVIEW_DOS_NAMES_INTERNAL_H_
