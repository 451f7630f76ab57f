// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_ARCHIVE_PLACE_H_
#define ZIPLARK_DOSCMD_ARCHIVE_PLACE_H_

#include <sys/stat.h>

#include <string>

// How a new archive gets under its name, for every writer of archives. The
// archive's directory is locked first (directory_lock.h), so that no other
// run reads or replaces the archive meanwhile. The new file is made unnamed
// (O_TMPFILE) in that directory, written, flushed, and then linked in under
// the archive's name; whatever stood under the name is replaced as a
// directory entry, never written through, so the file a link or a second
// hard link leads to keeps its bytes. Only names this program made are ever
// removed, and only once they are shown to be its own file.
struct NewArchive {
  int directoryDescriptor = -1;  // the archive's directory; not owned
  std::string name;              // the archive's host name in it
  int descriptor = -1;           // the new file, open for reading and writing
  std::string temporaryName;     // its name while it has one
};

// Locks the open directory for this process, or takes over the lock that
// the run which started it holds there; released when the directory's
// descriptor is closed. 0 or errno.
int TakeArchiveLock(int directoryDescriptor);

// True when the name in the open directory stands for that very file.
bool NameIsFile(int directory, const char* name, const struct stat& file);

// Makes the new file, unnamed where the file system allows it, else under a
// fresh hidden name beside the archive. 0 or errno.
int CreateNewArchive(NewArchive& archive);
// Flushes the written file to disk and puts it under the archive's name:
// in the place of the file replaced, or only while the name is free where
// that is null. 0 or errno: EEXIST where another file has taken the
// replaced one's place, which is left standing; on a failure the new file
// is still open and unplaced.
int PlaceNewArchive(NewArchive& archive, const struct stat* replaced);
// Closes the new file; a name it still has is removed.
void DropNewArchive(NewArchive& archive);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_PLACE_H_
