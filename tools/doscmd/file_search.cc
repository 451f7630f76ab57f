#include "doscmd/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "dos/dos_errors.h"
#include "dos/ascii_case.h"
#include "dos/held_names.h"

namespace {

const std::vector<DosEntry>* ListingOf(const std::string& hostDirectory,
                                       std::vector<DirectoryListing>& listings) {
  for (const DirectoryListing& listing : listings) {
    if (listing.hostDirectory == hostDirectory) return &listing.entries;
  }
  DirectoryListing listing{hostDirectory, {}};
  if (ListDosDirectory(hostDirectory, listing.entries) != 0) return nullptr;
  listings.push_back(std::move(listing));
  return &listings.back().entries;
}

std::string HostPathIn(const std::string& hostDirectory, const std::string& hostName) {
  if (hostDirectory == ".") return hostName;
  if (hostDirectory.ends_with('/')) return hostDirectory + hostName;
  return hostDirectory + "/" + hostName;
}

void AddFound(const std::string& hostDirectory, const std::string& shownDirectory,
              const DosEntry& entry, std::vector<FoundFile>& found) {
  found.push_back(FoundFile{HostPathIn(hostDirectory, entry.hostName), entry.dosName,
                            shownDirectory + entry.dosName, entry.attributes, entry.size,
                            entry.modified});
}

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

std::string ShownDosName(const HeldNames* held, const std::string& hostName) {
  if (held != nullptr) {
    const auto heldName = held->dosNameOf.find(hostName);
    if (heldName != held->dosNameOf.end()) return heldName->second;
  }
  return DosNameOfEntry(hostName);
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
  const bool plain = !base.empty() && base.size() <= 8 &&
                     std::all_of(base.begin(), base.end(), [](char c) {
                       return static_cast<unsigned char>(c) < 0x80 && c != '*' && c != '?' &&
                              c != '~';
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

// The entries a pattern matches, looking only at those: the view shows an
// entry under its held name, or under its own DOS name whenever no other
// entry of the directory has that name, so only a clash of names needs the
// whole view (false then). Held names settle the clashes a run listed. A
// name that clashes with one of a plain base has that base too, so with such
// a base only the names that may have it are looked at at all.
bool MatchWithoutListing(const std::string& hostDirectory, std::string_view pattern,
                         std::vector<DosEntry>& matches) {
  const int directory = open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return false;
  const int duplicate = dup(directory);
  DIR* stream = duplicate < 0 ? nullptr : fdopendir(duplicate);
  if (stream == nullptr) {
    if (duplicate >= 0) close(duplicate);
    close(directory);
    return false;
  }
  const HeldNames* held = HeldNamesFor(directory);
  const std::string_view plainBase = PlainBaseOf(pattern);
  std::vector<std::pair<std::string, std::string>> named;  // host name, DOS name
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !MayHaveBase(name, plainBase)) continue;
    named.emplace_back(name, ShownDosName(held, name));
  }
  closedir(stream);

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

bool IsDirectory(const DosEntry& entry) {
  return (entry.attributes & DirectoryAttribute) != 0;
}

}  // namespace

int FindDosFiles(std::string_view filespec, std::vector<DirectoryListing>& listings,
                 std::vector<FoundFile>& found) {
  std::string directory;
  std::string name;
  SplitDosPath(filespec, directory, name);
  const std::size_t foundBefore = found.size();

  if (name.empty() || HasWildcard(name)) {
    ResolvedPath resolved;
    if (ResolveDosPath(directory, resolved) != 0 || !resolved.exists) return DosPathNotFound;
    const std::string pattern = name.empty() ? "*.*" : name;
    std::vector<DosEntry> matches;
    const std::vector<DosEntry>* entries = &matches;
    if (!MatchWithoutListing(resolved.hostPath, pattern, matches)) {
      entries = ListingOf(resolved.hostPath, listings);
      if (entries == nullptr) return DosPathNotFound;
    }
    for (const DosEntry& entry : *entries) {
      if (!IsDirectory(entry) && MatchesDosPattern(pattern, entry.dosName)) {
        AddFound(resolved.hostPath, directory, entry, found);
      }
    }
    return found.size() > foundBefore ? 0 : DosFileNotFound;
  }

  ResolvedPath resolved;
  const int result = ResolveDosPath(filespec, resolved);
  if (result == DosPathNotFound) return DosPathNotFound;
  if (result != 0 || !resolved.exists) return DosFileNotFound;
  const std::size_t slash = resolved.hostPath.rfind('/');
  const std::string hostName =
      slash == std::string::npos ? resolved.hostPath : resolved.hostPath.substr(slash + 1);

  // A name typed as the file's own or held DOS name needs no listing of its
  // directory; an alias or a clash of names does.
  struct stat status;
  if (stat(resolved.hostPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return DosFileNotFound;
  const std::string ownName = ShownDosName(HeldNamesFor(resolved.hostDirectory), hostName);
  if (EqualIgnoringAsciiCase(ownName, name)) {
    found.push_back(FoundFile{resolved.hostPath, ownName, directory + ownName,
                              DosAttributesOf(hostName, status.st_mode),
                              static_cast<std::uint64_t>(status.st_size), status.st_mtime});
    return 0;
  }
  const std::vector<DosEntry>* entries = ListingOf(resolved.hostDirectory, listings);
  if (entries == nullptr) return DosPathNotFound;
  for (const DosEntry& entry : *entries) {
    if (entry.hostName == hostName && !IsDirectory(entry)) {
      AddFound(resolved.hostDirectory, directory, entry, found);
      return 0;
    }
  }
  return DosFileNotFound;
}
