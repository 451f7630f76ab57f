#ifndef ZIPLARK_DOSCMD_ARCHIVE_DIRECTORY_H_
#define ZIPLARK_DOSCMD_ARCHIVE_DIRECTORY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "doscmd/archive_file.h"
#include "doscmd/zip_records.h"

// An entry of the archive that stands, and where it lies: its local header,
// data and data descriptor, to be copied as they are.
struct ArchivedEntry {
  ZipEntryRecord record;
  std::uint64_t spanLength = 0;
  bool removed = false;  // replaced by this run
};

struct ArchiveDirectory {
  std::vector<ArchivedEntry> entries;
  std::string comment;
};

enum class DirectoryRead { Done, NotZip, ReadFailed };

// The central directory of the existing archive, every entry checked
// against its local header. An empty file is an archive without entries.
DirectoryRead ReadArchiveDirectory(ArchiveFile& archive, ArchiveDirectory& directory);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_DIRECTORY_H_
