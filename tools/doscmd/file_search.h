// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_FILE_SEARCH_H_
#define ZIPLARK_DOSCMD_FILE_SEARCH_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "dosview/dos_names.h"

// A file that a DOS filespec named, as the DOS view shows it.
struct FoundFile {
  std::string hostPath;
  std::string dosName;
  std::string shownName;  // the filespec's directory as typed, then the DOS name
  std::uint8_t attributes = 0;
  std::uint64_t size = 0;
  std::time_t modified = 0;
};

// Directories already listed in this run, so that several filespecs of one
// directory cost one listing.
struct DirectoryListing {
  std::string hostDirectory;
  std::vector<DosEntry> entries;
};

// Appends the files (never directories) that a filespec names: a DOS path
// whose last part is a name or a pattern with * and ?; a path ending in a
// separator means all its files. 0 when one was found, 2 when none, 3 when
// the directory is missing.
int FindDosFiles(std::string_view filespec, std::vector<DirectoryListing>& listings,
                 std::vector<FoundFile>& found);

#endif  // ZIPLARK_DOSCMD_FILE_SEARCH_H_
