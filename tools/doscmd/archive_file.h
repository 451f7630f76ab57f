#ifndef ZIPLARK_DOSCMD_ARCHIVE_FILE_H_
#define ZIPLARK_DOSCMD_ARCHIVE_FILE_H_

#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <string>
#include <vector>

// The archive file as libzip reads and writes it. The new archive is written
// to an unnamed file in the archive's directory (O_TMPFILE), flushed to disk
// and only then linked in under the archive's name, so that no half-made
// archive and no temporary file can be left behind, not even by a kill.
// Where the file system has no unnamed files, a named temporary
// "<name>.XXXXXX" takes its place; replacing an archive that exists links
// the finished file under such a name for the moment of the rename.
struct ArchiveFile {
  std::string directory;  // host directory that holds the archive
  std::string name;       // its host name there
  bool exists = false;    // a file stands under the name
  struct stat existing {};
  int directoryDescriptor = -1;
  int readDescriptor = -1;
  std::uint64_t readOffset = 0;
  int writeDescriptor = -1;
  std::string temporaryName;  // a named temporary while one exists
  std::uint64_t writeOffset = 0;
  std::uint64_t writeLength = 0;
  std::vector<unsigned char> pending;  // written bytes not yet handed to the system
  std::uint64_t pendingOffset = 0;
  int failedErrno = 0;  // errno of the first system call that failed
  zip_error_t error{};
};

// Opens the directory and the archive that stands there, if any; 0 or errno.
int OpenArchiveFile(ArchiveFile& archive);
// A libzip source over the archive; the archive must outlive its use.
zip_source_t* CreateArchiveSource(ArchiveFile& archive, zip_error_t* error);
// Closes what is open; a temporary that was not linked in goes.
void CloseArchiveFile(ArchiveFile& archive);

// Removes named temporaries of this archive that a killed run left behind.
void RemoveStaleTemporaries(const ArchiveFile& archive);
bool IsTemporaryNameOf(const std::string& archiveName, const std::string& candidate);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_FILE_H_
