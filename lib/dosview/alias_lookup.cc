// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "dosview/ascii_case.h"
#include "dosview/code_page.h"
#include "dosview/dos_names.h"
#include "dosview/dos_names_internal.h"
#include "dosview/held_names.h"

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

// The entries linked to a DOS name through shared names, sorted by bytes:
// only they contend for it.
std::vector<std::size_t> ContendersFor(const DirectoryNames& names, std::string_view dosName) {
  std::vector<std::size_t> contenders;
  std::unordered_set<std::string> seen;
  std::vector<std::string> pending = {UpperCasedAscii(dosName)};
  while (!pending.empty()) {
    // Moved out before the pop, as the pushes below may reallocate pending.
    const std::string name = std::move(pending.back());
    pending.pop_back();
    // Entries can share names in a circle; a name already looked up is skipped, which ends the
    // walk.
    if (!seen.insert(name).second) continue;
    for (std::size_t index : EntriesNamed(names, name)) {
      if (std::find(contenders.begin(), contenders.end(), index) != contenders.end()) continue;
      contenders.push_back(index);
      // A new contender brings its own names in turn: if one entry shares a name with a second,
      // and that one another name with a third, all three are found.
      for (const std::string& own : NamesOf(names.hostNames[index])) pending.push_back(own);
    }
  }
  // Sorting makes the outcome independent of the order in which the directory was read and the
  // names were followed.
  std::sort(contenders.begin(), contenders.end(), [&names](std::size_t a, std::size_t b) {
    return names.hostNames[a] < names.hostNames[b];
  });
  return contenders;
}

}  // namespace

DirectoryNames HashedNames(std::vector<std::string> hostNames) {
  // The parameter is moved from here, so the loop reads the names from directory. Each element of
  // aliasHashes belongs to the host name at the same index, and EntriesNamed relies on the two
  // staying in step.
  DirectoryNames directory{std::move(hostNames), {}};
  directory.aliasHashes.reserve(directory.hostNames.size());
  for (const std::string& name : directory.hostNames) {
    const std::string_view base = HostBase(name);
    directory.aliasHashes.push_back({AliasHash(base, 1), AliasHash(base, 2)});
  }
  return directory;
}

// An ASCII host name holds its DOS name only when it equals it but for case,
// and any host name holds an alias only when its base hashes to it, so few
// names need their DOS names worked out.
std::vector<std::size_t> EntriesNamed(const DirectoryNames& directory, std::string_view dosName) {
  const std::string spelled = Utf8FromCodePage437(dosName);
  const std::optional<std::uint32_t> spelledHash = HashSpelledBy(dosName);
  std::vector<std::size_t> named;
  for (std::size_t index = 0; index < directory.hostNames.size(); ++index) {
    const std::string& name = directory.hostNames[index];
    const auto& hashes = directory.aliasHashes[index];
    // Passing here only earns the costlier HasName, which decides. A name with a non-ASCII byte
    // always passes, and without a spelled hash the alias test drops out.
    const bool candidate =
        !IsAscii(name) || EqualIgnoringAsciiCase(name, spelled) ||
        (spelledHash && (hashes[0] == *spelledHash || hashes[1] == *spelledHash));
    if (candidate && HasName(name, dosName)) named.push_back(index);
  }
  return named;
}

// Gives the host name of the entry shown under dosName, or an empty string when no contender ends
// up with it. hostNames, listed and shown.names run in parallel by index.
std::string EntryShownAs(const HostDirectory& directory, const DirectoryNames& names,
                         std::string_view dosName) {
  std::vector<std::string> hostNames;
  std::vector<bool> listed;
  for (std::size_t index : ContendersFor(names, dosName)) {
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
