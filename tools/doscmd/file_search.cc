// SPDX-License-Identifier: MIT
#include "doscmd/file_search.h"

#include <sys/stat.h>

#include "dosview/ascii_case.h"
#include "dosview/dos_errors.h"
#include "dosview/held_names.h"
#include "dosview/quick_match.h"

namespace {

// Turns a DOS filespec into FoundFile records appended to the caller's list. A last part that is
// empty or has a wildcard goes to pattern matching, a plain name to the lookup of one file; both
// first try to do without listing the directory and otherwise come to ListingOf. That returns a
// listing already in the caller's vector or makes and adds one; a failed listing is not kept and
// gives null. The pointer leads into that vector, so it must not be used after another listing is
// added.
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

// The shown name is joined without a separator, so shownDirectory must bring its own.
void AddFound(const std::string& hostDirectory, const std::string& shownDirectory,
              const DosEntry& entry, std::vector<FoundFile>& found) {
  found.push_back(FoundFile{JoinHostPath(hostDirectory, entry.hostName), entry.dosName,
                            shownDirectory + entry.dosName, entry.attributes, entry.size,
                            entry.modified});
}

bool IsDirectory(const DosEntry& entry) {
  return (entry.attributes & DirectoryAttribute) != 0;
}

// The files that a pattern matches in a directory; an empty pattern means
// all of them.
int FindMatchingFiles(const std::string& directory, const std::string& name,
                      std::vector<DirectoryListing>& listings, std::vector<FoundFile>& found) {
  ResolvedPath resolved;
  if (ResolveDosPath(directory, resolved) != 0 || !resolved.exists) return DosPathNotFound;
  const std::string pattern = name.empty() ? "*.*" : name;
  std::vector<DosEntry> matches;
  // Points at the quick matches unless MatchWithoutListing declines, and then at the shared
  // listing; the loop below serves both.
  const std::vector<DosEntry>* entries = &matches;
  if (!MatchWithoutListing(resolved.hostPath, pattern, matches)) {
    entries = ListingOf(resolved.hostPath, listings);
    if (entries == nullptr) return DosPathNotFound;
  }
  // The list may already hold files of earlier filespecs, so only growth counts as success: 3
  // files before and 3 after give DosFileNotFound.
  const std::size_t foundBefore = found.size();
  for (const DosEntry& entry : *entries) {
    if (!IsDirectory(entry) && MatchesDosPattern(pattern, entry.dosName)) {
      AddFound(resolved.hostPath, directory, entry, found);
    }
  }
  return found.size() > foundBefore ? 0 : DosFileNotFound;
}

// The one file that a filespec without a wildcard names.
int FindNamedFile(std::string_view filespec, const std::string& directory, const std::string& name,
                  std::vector<DirectoryListing>& listings, std::vector<FoundFile>& found) {
  ResolvedPath resolved;
  const int result = ResolveDosPath(filespec, resolved);
  if (result == DosPathNotFound) return DosPathNotFound;
  // Any other failure to resolve the path counts as a missing file, so only a missing directory is
  // reported as such.
  if (result != 0 || !resolved.exists) return DosFileNotFound;
  const std::size_t slash = resolved.hostPath.rfind('/');
  const std::string hostName =
      slash == std::string::npos ? resolved.hostPath : resolved.hostPath.substr(slash + 1);

  // A name typed as the file's own or held DOS name needs no listing of its
  // directory; an alias or a clash of names does.
  struct stat status;
  // stat follows symbolic links, so a link to a regular file is accepted, while directories and
  // devices are not.
  if (stat(resolved.hostPath.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    return DosFileNotFound;
  const std::string ownName = ShownDosName(HeldNamesFor(resolved.hostDirectory), hostName);
  // Letter case is ignored, but the result carries ownName rather than the spelling typed.
  if (EqualIgnoringAsciiCase(ownName, name)) {
    found.push_back(FoundFile{resolved.hostPath, ownName, directory + ownName,
                              DosAttributesOf(hostName, status.st_mode),
                              static_cast<std::uint64_t>(status.st_size), status.st_mtime});
    return 0;
  }
  // The typed name led to the file in some other way, so the entry is sought by its exact host
  // name and its DOS name is taken from the listing.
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

}  // namespace

int FindDosFiles(std::string_view filespec, std::vector<DirectoryListing>& listings,
                 std::vector<FoundFile>& found) {
  std::string directory;
  std::string name;
  SplitDosPath(filespec, directory, name);
  if (name.empty() || HasWildcard(name)) return FindMatchingFiles(directory, name, listings, found);
  return FindNamedFile(filespec, directory, name, listings, found);
}
