// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "dosview/directory_snapshot.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"
#include "dosview/dos_names_internal.h"
#include "dosview/held_names.h"

namespace {

// The entries of the directory, given the names it holds.
void ListEntries(const HostDirectory& directory, std::vector<std::string> names,
                 std::vector<DosEntry>& entries, bool withClaims = false) {
  // The sort has to come before the vectors below are filled: statuses, listed and the shown names
  // are matched to names by index alone, so names must keep this order until the last entry is
  // built.
  std::sort(names.begin(), names.end(), ByBytes);
  std::vector<struct stat> statuses(names.size());
  std::vector<bool> listed(names.size());
  for (std::size_t index = 0; index < names.size(); ++index) {
    listed[index] = StatListable(directory, names[index], statuses[index]);
  }
  ShownNames shown =
      ChooseShownNames(names, listed, HeldNamesFor(directory.descriptor), withClaims);
  for (std::size_t index = 0; index < names.size(); ++index) {
    // An empty shown name leaves the entry out of the listing.
    if (shown.names[index].empty()) continue;
    const struct stat& status = statuses[index];
    DosEntry entry;
    entry.hostName = names[index];
    entry.dosName = std::move(shown.names[index]);
    entry.sharesName = shown.shared[index];
    entry.attributes = DosAttributesOf(entry.hostName, status.st_mode);
    // Only a regular file has a size here; a directory whose st_size is 4096 is listed with 0.
    entry.size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;
    entry.modified = status.st_mtime;
    entries.push_back(std::move(entry));
  }
}

}  // namespace

// Only the owner's write bit decides read-only, whoever runs the program. A regular file
// ".profile" with mode 0444 gets read-only, hidden and archive together.
std::uint8_t DosAttributesOf(std::string_view hostName, unsigned mode) {
  std::uint8_t attributes = 0;
  if ((mode & S_IWUSR) == 0) attributes |= ReadOnlyAttribute;
  if (hostName.starts_with('.')) attributes |= HiddenAttribute;
  if (S_ISREG(mode)) {
    attributes |= ArchiveAttribute;
  } else if (S_ISDIR(mode)) {
    attributes |= DirectoryAttribute;
  } else {
    attributes |= SystemAttribute;
  }
  return attributes;
}

int ListDosDirectory(const std::string& hostDirectory, std::vector<DosEntry>& entries) {
  entries.clear();
  HostDirectory directory;
  std::vector<std::string> names;
  if (!OpenHostDirectory(hostDirectory, directory) ||
      !ReadEntryNames(directory.descriptor, names)) {
    // The false turns ENOENT into 3, path not found, instead of 2, since what is missing is the
    // directory to search and not a file in it.
    return DosErrorFromErrno(errno, DosOperation::Search, false);
  }
  ListEntries(directory, std::move(names), entries);
  return 0;
}

int ListAndHoldDosDirectory(const std::string& hostDirectory, std::vector<DosEntry>& entries) {
  entries.clear();
  HostDirectory directory;
  if (!OpenHostDirectory(hostDirectory, directory)) {
    return DosErrorFromErrno(errno, DosOperation::Search, false);
  }
  // The watch comes first: a change while the directory is read is not lost.
  WatchDirectory(directory.descriptor);
  std::vector<std::string> names;
  if (!ReadDirectory(directory.descriptor, names)) {
    // The watch may already be running here, but without TakeDirectorySnapshot its snapshot is
    // never marked taken, so it is neither used nor handed on.
    return DosErrorFromErrno(errno, DosOperation::Search, false);
  }
  // This copies the names, so it must precede ListEntries, which is given them by move. The
  // snapshot thus keeps every name read, those the listing leaves out too.
  TakeDirectorySnapshot(names);
  ListEntries(directory, std::move(names), entries, true);
  std::unordered_map<std::string, std::string> shared;
  for (const DosEntry& entry : entries) {
    // Only entries marked as sharing a name are held, keyed by host name.
    if (entry.sharesName) shared.emplace(entry.hostName, entry.dosName);
  }
  HoldDosNames(directory.descriptor, shared);
  return 0;
}
