#ifndef ZIPLARK_DOSCMD_ARCHIVE_UPDATE_H_
#define ZIPLARK_DOSCMD_ARCHIVE_UPDATE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "doscmd/archive_directory.h"
#include "doscmd/archive_file.h"
#include "doscmd/entry_source.h"
#include "doscmd/file_search.h"
#include "doscmd/pkzip_arguments.h"

struct libdeflate_compressor;

// One PKZIP run's changes to the archive: the entries of the archive as it
// stands (those replaced marked), and the new entries, in the order they go
// in after the ones that stay.
struct ArchiveUpdate {
  ArchiveFile* archive = nullptr;
  ArchiveDirectory directory;
  std::vector<EntrySource> entries;
  std::uint64_t heldBytes = 0;
  libdeflate_compressor* compressor = nullptr;
  std::vector<DirectoryListing> listings;
};

// Puts every file that the request's filespecs name into the update, each
// under its DOS name. Hidden and system files, directories and the archive
// itself stay out; a filespec that names nothing is skipped. 0 when at
// least one file went in, PkzipNothingToDo when none, or the exit code of a
// failure, with its message written.
int AddRequestedFiles(const PkzipRequest& request, ArchiveUpdate& update);

// Writes the new archive and puts it in place of the old one: the entries
// that stay, as they are, then the new ones. 0, or the exit code of the
// failure, with its message written; the old archive stays as it was then.
int WriteUpdatedArchive(ArchiveUpdate& update, const std::string& dosPath);

// Frees what the update holds.
void FinishArchiveUpdate(ArchiveUpdate& update);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_UPDATE_H_
