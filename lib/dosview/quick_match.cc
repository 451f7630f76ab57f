// SPDX-License-Identifier: MIT
#include "dosview/quick_match.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "dosview/ascii_case.h"

namespace {

// A host name's DOS name. Most names are plain ASCII 8.3 names already,
// whose DOS name is the name upper-cased; only the others need the
// conversions of the view.
std::string DosNameOfEntry(std::string_view hostName) {
  const bool ascii = std::all_of(hostName.begin(), hostName.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string upper = UpperCasedAscii(hostName);
    if (IsOwnDosName(upper)) return upper;
  }
  return DosNameFor(hostName);
}

// The start of a pattern's base up to its first wildcard: a name that does
// not begin so (ignoring case) cannot match, which spares most names the
// whole test.
std::string_view LiteralStartOf(std::string_view pattern) {
  return pattern.substr(0, std::min(pattern.find_first_of("*?."), std::size_t{8}));
}

bool MayMatch(std::string_view literalStart, std::string_view dosName) {
  return dosName.size() >= literalStart.size() &&
         EqualIgnoringAsciiCase(dosName.substr(0, literalStart.size()), literalStart);
}

// A pattern's base without wildcards or "~", in ASCII (SONG of SONG.*):
// only an entry's own DOS name can have it, which is the host name
// upper-cased, so no other host name needs a DOS name. Empty for others.
std::string_view PlainBaseOf(std::string_view pattern) {
  const std::string_view base = pattern.substr(0, pattern.find('.'));
  const bool plain =
      !base.empty() && base.size() <= 8 && std::all_of(base.begin(), base.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '*' && c != '?' && c != '~';
      });
  return plain ? base : std::string_view();
}

// Whether a host name may be shown under a name of that plain base: it
// begins with the base, ignoring case, then a dot or its end.
bool MayHaveBase(std::string_view hostName, std::string_view plainBase) {
  if (plainBase.empty()) return true;
  return hostName.size() >= plainBase.size() &&
         EqualIgnoringAsciiCase(hostName.substr(0, plainBase.size()), plainBase) &&
         (hostName.size() == plainBase.size() || hostName[plainBase.size()] == '.');
}

}  // namespace

std::string ShownDosName(const HeldNames* held, const std::string& hostName) {
  if (held != nullptr) {
    const auto heldName = held->dosNameOf.find(hostName);
    if (heldName != held->dosNameOf.end()) return heldName->second;
  }
  return DosNameOfEntry(hostName);
}

bool MatchWithoutListing(const std::string& hostDirectory, std::string_view pattern,
                         std::vector<DosEntry>& matches) {
  const int directory = open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  std::vector<std::string> hostNames;
  if (!ReadEntryNames(directory, hostNames)) {
    close(directory);
    return false;
  }
  const HeldNames* held = HeldNamesFor(directory);
  const std::string_view plainBase = PlainBaseOf(pattern);
  std::vector<std::pair<std::string, std::string>> named;  // host name, DOS name
  for (const std::string& name : hostNames) {
    if (MayHaveBase(name, plainBase)) named.emplace_back(name, ShownDosName(held, name));
  }

  std::unordered_set<std::string_view> dosNames;
  bool clash = false;
  for (const auto& [hostName, dosName] : named) clash = clash || !dosNames.insert(dosName).second;
  const std::string_view literalStart = LiteralStartOf(pattern);
  for (const auto& [hostName, dosName] : named) {
    if (clash || !MayMatch(literalStart, dosName) || !MatchesDosPattern(pattern, dosName)) continue;
    struct stat status;
    if (fstatat(directory, hostName.c_str(), &status, 0) != 0 ||
        !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
      continue;
    }
    matches.push_back(DosEntry{
        hostName, dosName, DosAttributesOf(hostName, status.st_mode),
        S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0, status.st_mtime});
  }
  close(directory);
  if (clash) return false;
  std::sort(matches.begin(), matches.end(),
            [](const DosEntry& a, const DosEntry& b) { return a.hostName < b.hostName; });
  return true;
}
