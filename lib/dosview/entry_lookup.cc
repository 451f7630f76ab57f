// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "dosview/ascii_case.h"
#include "dosview/code_page.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"
#include "dosview/dos_names_internal.h"
#include "dosview/held_names.h"

namespace {

// Every alias holds a "~", and an entry's own DOS name is its host name
// upper-cased: a name without one can only mean an entry whose host name
// differs from it in ASCII case alone.
bool CanBeAlias(std::string_view dosName) {
  return dosName.find('~') != std::string_view::npos;
}

// Names of so few letters are looked up under each spelling of their case
// (at most 64) rather than through a listing of the whole directory.
constexpr int MostSpelledLetters = 6;

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool HasFewSpellings(const std::string& name) {
  int letters = 0;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
    if (IsAsciiLetter(c)) ++letters;
  }
  return letters <= MostSpelledLetters;
}

// The listable entries among the other spellings of the name in ASCII case.
std::vector<std::string> ListableSpellings(const HostDirectory& directory,
                                           const std::string& name) {
  std::vector<std::size_t> letters;
  for (std::size_t index = 0; index < name.size(); ++index) {
    if (IsAsciiLetter(name[index])) letters.push_back(index);
  }
  std::vector<std::string> found;
  for (std::size_t choice = 1; choice < (std::size_t{1} << letters.size()); ++choice) {
    std::string spelling = name;
    for (std::size_t bit = 0; bit < letters.size(); ++bit) {
      if ((choice >> bit) & 1) spelling[letters[bit]] ^= 0x20;
    }
    mode_t ignored;
    if (IsListable(directory, spelling, ignored)) found.push_back(spelling);
  }
  std::sort(found.begin(), found.end(), ByBytes);
  return found;
}

// One lookup of a DOS name in an open host directory, and the entry found.
struct Lookup {
  HostDirectory directory;
  const HeldNames* held = nullptr;
  std::string_view dosName;
  std::string wanted;  // the name's bytes in UTF-8
  std::string hostName;
  mode_t mode = 0;
};

int SearchErrorFromErrno() {
  return DosErrorFromErrno(errno, DosOperation::Search, false);
}

bool TakeIfListable(Lookup& lookup, const std::string& hostName) {
  if (!IsListable(lookup.directory, hostName, lookup.mode)) return false;
  lookup.hostName = hostName;
  return true;
}

// An entry already seen to be listable; only its mode is looked up again.
int TakeEntry(Lookup& lookup, std::string hostName) {
  lookup.hostName = std::move(hostName);
  IsListable(lookup.directory, lookup.hostName, lookup.mode);
  return 0;
}

// An entry with a held name answers to that name alone.
bool HasHeldName(const Lookup& lookup, const std::string& hostName) {
  return lookup.held != nullptr && lookup.held->dosNameOf.contains(hostName);
}

bool FindHeldEntry(Lookup& lookup) {
  if (lookup.held == nullptr) return false;
  const auto holder = lookup.held->hostNameOf.find(UpperCasedAscii(lookup.dosName));
  return holder != lookup.held->hostNameOf.end() && TakeIfListable(lookup, holder->second);
}

int FindOtherSpelling(Lookup& lookup) {
  for (std::string& spelling : ListableSpellings(lookup.directory, lookup.wanted)) {
    if (!HasHeldName(lookup, spelling)) return TakeEntry(lookup, std::move(spelling));
  }
  return DosFileNotFound;
}

// The first by bytes of the entries equal to the name but for ASCII case.
bool FindOtherCase(Lookup& lookup, const std::vector<std::string>& hostNames) {
  std::vector<std::string> matches;
  for (const std::string& name : hostNames) {
    if (name != lookup.wanted && EqualIgnoringAsciiCase(name, lookup.wanted) &&
        !HasHeldName(lookup, name)) {
      matches.push_back(name);
    }
  }
  std::sort(matches.begin(), matches.end(), ByBytes);
  return std::any_of(matches.begin(), matches.end(),
                     [&lookup](const std::string& name) { return TakeIfListable(lookup, name); });
}

std::vector<std::string> ListableEntriesNamed(const Lookup& lookup, const DirectoryNames& names) {
  std::vector<std::string> matches;
  for (std::size_t index : EntriesNamed(names, lookup.dosName)) {
    const std::string& name = names.hostNames[index];
    mode_t ignored;
    if (!HasHeldName(lookup, name) && IsListable(lookup.directory, name, ignored)) {
      matches.push_back(name);
    }
  }
  return matches;
}

// Of the entries with the name as DOS name, alias or second alias: the one
// the view shows under it, else the first by bytes.
int FindByAlias(Lookup& lookup, std::vector<std::string> hostNames) {
  const DirectoryNames names = HashedNames(std::move(hostNames));
  std::vector<std::string> matches = ListableEntriesNamed(lookup, names);
  if (matches.empty()) return DosFileNotFound;
  std::sort(matches.begin(), matches.end(), ByBytes);
  if (matches.size() > 1) {
    std::string shown = EntryShownAs(lookup.directory, names, lookup.dosName);
    if (std::find(matches.begin(), matches.end(), shown) != matches.end()) {
      return TakeEntry(lookup, std::move(shown));
    }
  }
  return TakeEntry(lookup, std::move(matches.front()));
}

// The cheapest ways first: a held name and the bytes themselves take one
// look each, other spellings of a short name a few, and only then is the
// directory read, for the other cases and then for the aliases.
int FindInDirectory(Lookup& lookup) {
  if (FindHeldEntry(lookup) || TakeIfListable(lookup, lookup.wanted)) return 0;
  const bool canBeAlias = CanBeAlias(lookup.dosName);
  if (!canBeAlias && HasFewSpellings(lookup.wanted)) return FindOtherSpelling(lookup);
  std::vector<std::string> hostNames;
  if (!ReadEntryNames(lookup.directory.descriptor, hostNames)) return SearchErrorFromErrno();
  if (FindOtherCase(lookup, hostNames)) return 0;
  if (!canBeAlias) return DosFileNotFound;
  return FindByAlias(lookup, std::move(hostNames));
}

}  // namespace

int FindEntry(const std::string& directoryPath, std::string_view dosName, std::string& hostName,
              mode_t& mode) {
  Lookup lookup;
  lookup.dosName = dosName;
  lookup.wanted = Utf8FromCodePage437(dosName);
  if (!OpenHostDirectory(directoryPath, lookup.directory)) return SearchErrorFromErrno();
  lookup.held = HeldNamesFor(lookup.directory.descriptor);
  const int found = FindInDirectory(lookup);
  if (found == 0) {
    hostName = std::move(lookup.hostName);
    mode = lookup.mode;
  }
  return found;
}
