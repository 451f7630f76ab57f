// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_ARCHIVE_UPDATE_H_
#define ZIPLARK_DOSCMD_ARCHIVE_UPDATE_H_

#include <sys/stat.h>

#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "doscmd/archive_place.h"
#include "doscmd/entry_data.h"
#include "doscmd/entry_source.h"
#include "doscmd/existing_archive.h"
#include "doscmd/pkzip_arguments.h"
#include "doscmd/pkzip_result.h"
#include "dosview/dos_time.h"

// A new entry: the file's data and the name and time it goes in under.
struct PackedEntry {
  EntrySource source;
  std::string dosName;
  DosDateTime stamp;
  // The old entry whose bytes the file was found to hold, and must still
  // hold as it is read in; none when it replaces none, or needs not.
  const StoredEntry* sameAs = nullptr;
};

// One PKZIP run's archive: the entries of the archive that stands (none
// for a new one), which of them the run replaces, and the new entries.
struct ArchiveUpdate {
  ExistingArchive old;
  std::vector<bool> replaced;  // by the old entries' index
  // The old entries by their names upper-cased, a directory's without its "/".
  std::unordered_multimap<std::string, std::size_t> oldByName;
  const struct stat* archiveStatus = nullptr;  // of the archive that stands
  std::deque<PackedEntry> added;
  std::unordered_set<std::string> addedNames;  // upper-cased
  HeldData held;
};

// Puts every file that the request's filespecs name into the update, each
// under its DOS name, saying so. Hidden and system files, directories and
// the archive itself stay out; a filespec that names nothing is skipped.
// An old entry of the same name, ignoring case, is replaced only by the
// file it holds: for -a by the same bytes (or FILE_ID.DIZ, which a run
// writes anew), for -u and -f by a newer version under the same host name;
// never a directory. Done when at least one file went in, NothingToDo when
// none, or the failure.
PkzipResult AddRequestedFiles(const PkzipRequest& request, ArchiveUpdate& update);

// Writes the kept entries, copied as they are, the new ones, and the
// central directory into the new file, and puts it in place of the file
// replaced (null for a new archive); how the run ends.
PkzipResult WriteUpdatedArchive(const PkzipRequest& request, ArchiveUpdate& update,
                                NewArchive& created, const struct stat* replaced);

// Frees what the update holds.
void FinishArchiveUpdate(ArchiveUpdate& update);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_UPDATE_H_
