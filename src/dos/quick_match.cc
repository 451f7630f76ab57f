#include "dos/quick_match.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "dos/ascii_case.h"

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
  std::vector<std::pair<std::string, std::string>> named;  // host name, DOS name
  for (const std::string& name : hostNames) named.emplace_back(name, ShownDosName(held, name));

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
