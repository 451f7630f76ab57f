// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <unordered_set>

#include "dos/view/ascii_case.h"
#include "dos/view/code_page.h"
#include "dos/view/dos_errors.h"
#include "dos/view/dos_names.h"
#include "dos/view/dos_names_internal.h"
#include "dos/view/held_names.h"

namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool HasName(std::string_view hostName, std::string_view dosName) {
  const std::array<std::string, 3> names = NamesOf(hostName);
  return std::any_of(names.begin(), names.end(), [dosName](const std::string& name) {
    return EqualIgnoringAsciiCase(name, dosName);
  });
}

// The host names of one directory, with the hashes of their aliases.
struct DirectoryNames {
  std::vector<std::string> hostNames;
  std::vector<std::array<std::uint32_t, 2>> aliasHashes;
};

DirectoryNames HashedNames(std::vector<std::string> hostNames) {
  DirectoryNames directory{std::move(hostNames), {}};
  directory.aliasHashes.reserve(directory.hostNames.size());
  for (const std::string& name : directory.hostNames) {
    const std::string_view base = HostBase(name);
    directory.aliasHashes.push_back({AliasHash(base, 1), AliasHash(base, 2)});
  }
  return directory;
}

// The entries that carry a DOS name as their DOS name, alias or second
// alias. An ASCII host name holds its DOS name only when it equals it but for
// case, and any host name holds an alias only when its base hashes to it, so
// few names need their DOS names worked out.
std::vector<std::size_t> EntriesNamed(const DirectoryNames& directory, std::string_view dosName) {
  const std::string spelled = Utf8FromCodePage437(dosName);
  const std::optional<std::uint32_t> spelledHash = HashSpelledBy(dosName);
  std::vector<std::size_t> named;
  for (std::size_t index = 0; index < directory.hostNames.size(); ++index) {
    const std::string& name = directory.hostNames[index];
    const auto& hashes = directory.aliasHashes[index];
    const bool candidate =
        !IsAscii(name) || EqualIgnoringAsciiCase(name, spelled) ||
        (spelledHash && (hashes[0] == *spelledHash || hashes[1] == *spelledHash));
    if (candidate && HasName(name, dosName)) named.push_back(index);
  }
  return named;
}

// The host name the view shows under a DOS name, empty when none. Only the
// entries linked to it through shared names contend for it, so the view is
// worked out for those alone.
std::string EntryShownAs(const HostDirectory& directory, const DirectoryNames& names,
                         std::string_view dosName) {
  std::vector<std::size_t> contenders;
  std::unordered_set<std::string> seen;
  std::vector<std::string> pending = {std::string(dosName)};
  pending.front() = UpperCasedAscii(pending.front());
  while (!pending.empty()) {
    const std::string name = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(name).second) continue;
    for (std::size_t index : EntriesNamed(names, name)) {
      if (std::find(contenders.begin(), contenders.end(), index) != contenders.end()) continue;
      contenders.push_back(index);
      for (const std::string& own : NamesOf(names.hostNames[index])) pending.push_back(own);
    }
  }
  std::sort(contenders.begin(), contenders.end(), [&names](std::size_t a, std::size_t b) {
    return names.hostNames[a] < names.hostNames[b];
  });
  std::vector<std::string> hostNames;
  std::vector<bool> listed;
  for (std::size_t index : contenders) {
    hostNames.push_back(names.hostNames[index]);
    mode_t ignored;
    listed.push_back(IsListable(directory, hostNames.back(), ignored));
  }
  const ShownNames shown = ChooseShownNames(hostNames, listed, HeldNamesFor(directory.descriptor));
  for (std::size_t index = 0; index < hostNames.size(); ++index) {
    if (EqualIgnoringAsciiCase(shown.names[index], dosName)) return hostNames[index];
  }
  return std::string();
}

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

}  // namespace

int FindEntry(const std::string& directoryPath, std::string_view dosName, std::string& hostName,
              mode_t& mode) {
  const std::string wanted = Utf8FromCodePage437(dosName);
  HostDirectory directory;
  if (!OpenHostDirectory(directoryPath, directory)) {
    return DosErrorFromErrno(errno, DosOperation::Search, false);
  }
  const HeldNames* held = HeldNamesFor(directory.descriptor);
  if (held != nullptr) {
    const auto holder = held->hostNameOf.find(UpperCasedAscii(dosName));
    if (holder != held->hostNameOf.end() && IsListable(directory, holder->second, mode)) {
      hostName = holder->second;
      return 0;
    }
  }
  const auto heldUnderAnother = [held](const std::string& name) {
    return held != nullptr && held->dosNameOf.contains(name);
  };
  if (IsListable(directory, wanted, mode)) {
    hostName = wanted;
    return 0;
  }
  if (!CanBeAlias(dosName) && HasFewSpellings(wanted)) {
    const std::vector<std::string> spellings = ListableSpellings(directory, wanted);
    if (spellings.empty()) return DosFileNotFound;
    hostName = spellings.front();
    IsListable(directory, hostName, mode);
    return 0;
  }
  std::vector<std::string> hostNames;
  if (!ReadEntryNames(directory.descriptor, hostNames)) {
    return DosErrorFromErrno(errno, DosOperation::Search, false);
  }

  std::vector<std::string> matches;
  for (const std::string& name : hostNames) {
    if (name != wanted && EqualIgnoringAsciiCase(name, wanted) && !heldUnderAnother(name)) {
      matches.push_back(name);
    }
  }
  std::sort(matches.begin(), matches.end(), ByBytes);
  for (const std::string& name : matches) {
    if (IsListable(directory, name, mode)) {
      hostName = name;
      return 0;
    }
  }
  if (!CanBeAlias(dosName)) return DosFileNotFound;

  const DirectoryNames names = HashedNames(std::move(hostNames));
  matches.clear();
  for (std::size_t index : EntriesNamed(names, dosName)) {
    mode_t ignored;
    if (!heldUnderAnother(names.hostNames[index]) &&
        IsListable(directory, names.hostNames[index], ignored)) {
      matches.push_back(names.hostNames[index]);
    }
  }
  if (matches.empty()) return DosFileNotFound;
  std::sort(matches.begin(), matches.end(), ByBytes);
  hostName = matches.front();
  if (matches.size() > 1) {
    const std::string shown = EntryShownAs(directory, names, dosName);
    if (std::find(matches.begin(), matches.end(), shown) != matches.end()) hostName = shown;
  }
  IsListable(directory, hostName, mode);
  return 0;
}
