#ifndef ZIPLARK_DOSCMD_ARCHIVE_FILE_H_
#define ZIPLARK_DOSCMD_ARCHIVE_FILE_H_

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "doscmd/archive_place.h"

// The archive file as libzip reads and writes it. The new archive is made
// and put in place as archive_place.h says, so that no half-made archive and
// no temporary file is left behind, not even by a kill (but for the instant
// between a replacing archive's link and its rename).
struct ArchiveFile {
  std::string directory;  // host directory that holds the archive
  std::string name;       // its host name there
  bool exists = false;    // a file stands under the name
  struct stat existing {};
  int directoryDescriptor = -1;
  int readDescriptor = -1;
  std::uint64_t readOffset = 0;
  NewArchive created;
  std::uint64_t writeOffset = 0;
  std::uint64_t writeLength = 0;
  std::vector<unsigned char> pending;  // written bytes not yet handed to the system
  std::uint64_t pendingOffset = 0;
  int failedErrno = 0;  // errno of the first system call that failed
  zip_error_t error{};
};

// Opens the directory, waits for its lock, and opens the regular file that
// stands under the name, if any, never through a link; 0 or errno.
int OpenArchiveFile(ArchiveFile& archive);
// A libzip source over the archive; the archive must outlive its use.
zip_source_t* CreateArchiveSource(ArchiveFile& archive, zip_error_t* error);
// Closes what is open; a temporary that was not linked in goes.
void CloseArchiveFile(ArchiveFile& archive);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_FILE_H_
