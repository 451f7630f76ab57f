#ifndef ZIPLARK_DOSCMD_ARCHIVE_FILE_H_
#define ZIPLARK_DOSCMD_ARCHIVE_FILE_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

// The archive file: the one that stands under the archive's name, read in
// place, and the new one. The new archive is written to an unnamed file in
// the archive's directory (O_TMPFILE), flushed to disk and only then linked
// in under the archive's name, so that no half-made archive and no temporary
// file can be left behind, not even by a kill. Where the file system has no
// unnamed files, a named temporary "<name>.XXXXXX" takes its place; replacing
// an archive that exists links the finished file under such a name for the
// moment of the rename.
struct ArchiveFile {
  std::string directory;  // host directory that holds the archive
  std::string name;       // its host name there
  bool exists = false;    // a file stands under the name
  struct stat existing {};
  int directoryDescriptor = -1;
  int readDescriptor = -1;
  int writeDescriptor = -1;
  std::string temporaryName;  // a named temporary while one exists
  std::uint64_t writeLength = 0;       // bytes of the new archive so far
  std::vector<unsigned char> pending;  // written bytes not yet handed to the system
  std::uint64_t pendingOffset = 0;
  int failedErrno = 0;  // errno of the first system call that failed
};

// Opens the directory and the archive that stands there, if any; 0 or errno.
int OpenArchiveFile(ArchiveFile& archive);
// Closes what is open; a new archive that was not committed goes.
void CloseArchiveFile(ArchiveFile& archive);

// Reads exactly length bytes of the existing archive at offset.
bool ReadFromArchive(ArchiveFile& archive, std::uint64_t offset, void* data, std::size_t length);

// The new archive: begun, written in order (with bytes already written
// rewritten in place), then committed under the archive's name and flushed
// to disk with its directory. False on a failure, with failedErrno set.
bool BeginArchiveWrite(ArchiveFile& archive);
bool AppendToArchive(ArchiveFile& archive, const void* data, std::size_t length);
bool RewriteInArchive(ArchiveFile& archive, std::uint64_t offset, const void* data,
                      std::size_t length);
bool CommitArchiveWrite(ArchiveFile& archive);

// Removes named temporaries of this archive that a killed run left behind.
void RemoveStaleTemporaries(const ArchiveFile& archive);
bool IsTemporaryNameOf(const std::string& archiveName, const std::string& candidate);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_FILE_H_
