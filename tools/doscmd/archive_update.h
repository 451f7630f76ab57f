#ifndef ZIPLARK_DOSCMD_ARCHIVE_UPDATE_H_
#define ZIPLARK_DOSCMD_ARCHIVE_UPDATE_H_

#include <zip.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "doscmd/archive_file.h"
#include "doscmd/entry_data.h"
#include "doscmd/entry_source.h"
#include "doscmd/file_search.h"
#include "doscmd/pkzip_arguments.h"
#include "doscmd/pkzip_result.h"

// One PKZIP run's changes to an open archive. The entries stay where they
// are (a deque) because libzip's sources point at them until the close.
struct ArchiveUpdate {
  zip_t* zip = nullptr;
  const ArchiveFile* archive = nullptr;
  std::deque<EntrySource> entries;
  std::vector<std::string> addedNames;
  std::vector<std::string> recordedHostNames;  // of the entries as opened, by index
  HeldData held;
  std::vector<DirectoryListing> listings;
};

// Puts every file that the request's filespecs name into the archive, each
// under its DOS name. Hidden and system files, directories and the archive
// itself stay out; a filespec that names nothing is skipped. Done when at
// least one file went in, NothingToDo when none, or the failure.
PkzipResult AddRequestedFiles(const PkzipRequest& request, ArchiveUpdate& update);

// Frees what the update holds; the archive must be closed or discarded.
void FinishArchiveUpdate(ArchiveUpdate& update);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_UPDATE_H_
