// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dosview/directory_snapshot.h"
#include "dosview/dos_names.h"
#include "dosview/dos_names_internal.h"

// Opens host directories, tests their entries and reads their names. A HostDirectory owns the
// descriptor that OpenHostDirectory puts in it and closes it when destroyed, while the functions
// given a bare descriptor leave it open. ReadEntryNames prefers a snapshot of the directory and
// reads the directory itself only when there is none.
HostDirectory::~HostDirectory() {
  if (descriptor >= 0) close(descriptor);
}

bool OpenHostDirectory(const std::string& path, HostDirectory& directory) {
  directory.descriptor =
      open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return directory.descriptor >= 0;
}

// Without flags fstatat follows a symbolic link, so a link to a file or directory is listable and
// a dangling one is not.
bool StatListable(const HostDirectory& directory, const std::string& name, struct stat& status) {
  return fstatat(directory.descriptor, name.c_str(), &status, 0) == 0 &&
         (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode));
}

bool IsListable(const HostDirectory& directory, const std::string& name, mode_t& mode) {
  struct stat status;
  if (!StatListable(directory, name, status)) return false;
  mode = status.st_mode;
  return true;
}

bool ReadDirectory(int directoryDescriptor, std::vector<std::string>& names) {
  names.clear();
  // closedir also closes the descriptor under its stream, so the stream gets a duplicate and the
  // caller's stays open.
  const int duplicate = dup(directoryDescriptor);
  if (duplicate < 0) return false;
  DIR* stream = fdopendir(duplicate);
  if (stream == nullptr) {
    close(duplicate);
    return false;
  }
  rewinddir(stream);  // the duplicate shares its position with the original
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(stream);
  return true;
}

bool ReadEntryNames(int directoryDescriptor, std::vector<std::string>& names) {
  if (const std::vector<std::string>* current = DirectorySnapshotOf(directoryDescriptor)) {
    names = *current;
    return true;
  }
  return ReadDirectory(directoryDescriptor, names);
}
