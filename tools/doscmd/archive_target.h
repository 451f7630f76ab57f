// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_ARCHIVE_TARGET_H_
#define ZIPLARK_DOSCMD_ARCHIVE_TARGET_H_

#include <sys/stat.h>

#include <string>

#include "doscmd/archive_place.h"

// The archive a PKZIP run writes: its directory, locked for the run, and
// the file that stands under its name, if any. The new archive is made and
// put in place as archive_place.h says, so that no half-made archive and no
// temporary file is left behind, not even by a kill (but for the instant
// between a replacing archive's link and its rename).
struct ArchiveTarget {
  std::string directory;  // host directory that holds the archive
  std::string name;       // its host name there
  int directoryDescriptor = -1;
  bool exists = false;  // something stands under the name
  struct stat existing {};
  int descriptor = -1;  // the regular file that stands there, open to read
  NewArchive created;
};

// Opens the directory and waits for its lock, then looks at what stands
// under the name, never through a link; 0 or errno.
int OpenArchiveTarget(ArchiveTarget& target);

// Opens the regular file that stands under the name, to read, and asks
// the system whether this user may write it (permission bits, ACLs,
// attributes), without opening it for writing, which would break another
// program's lease on it: 0, EACCES when not, or errno.
int OpenExistingArchive(ArchiveTarget& target);

// Makes the new file, with the owner, group, permissions, ACLs and
// extended attributes of the file that stands, if any: 0, EPERM when they
// cannot all be kept, or errno.
int CreateTargetFile(ArchiveTarget& target);

// True while the file that was opened still stands under the name.
bool StillStands(const ArchiveTarget& target);

// Closes what is open; a new file not yet placed goes.
void CloseArchiveTarget(ArchiveTarget& target);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_TARGET_H_
