// SPDX-License-Identifier: MIT
#include "doscmd/archive_target.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// The names of the file's extended attributes (ACLs among them); false
// when they cannot be listed.
bool ListAttributes(int descriptor, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> list;
  for (;;) {
    const ssize_t length = flistxattr(descriptor, nullptr, 0);
    if (length < 0) return errno == ENOTSUP;
    list.resize(static_cast<std::size_t>(length));
    const ssize_t got = flistxattr(descriptor, list.data(), list.size());
    if (got >= 0) {
      list.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return false;
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::string name(list.data() + at);
    names.push_back(name);
    at += name.size() + 1;
  }
  return true;
}

bool ReadAttribute(int descriptor, const std::string& name, std::string& value) {
  for (;;) {
    const ssize_t length = fgetxattr(descriptor, name.c_str(), nullptr, 0);
    if (length < 0) return false;
    value.resize(static_cast<std::size_t>(length));
    const ssize_t got = fgetxattr(descriptor, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// An attribute the system gave the new file itself (a security label) may
// be one it does not let us set, but then it is the one it should be.
bool HasAttribute(int descriptor, const std::string& name, const std::string& value) {
  std::string present;
  return ReadAttribute(descriptor, name, present) && present == value;
}

// Gives the new file exactly the old one's attributes. The access ACL is
// set after the mode, whose group bits it then takes as its mask.
bool CopyAttributes(int from, int to) {
  std::vector<std::string> kept;
  std::vector<std::string> inherited;
  if (!ListAttributes(from, kept) || !ListAttributes(to, inherited)) return false;
  for (const std::string& name : inherited) {
    if (std::find(kept.begin(), kept.end(), name) == kept.end() &&
        fremovexattr(to, name.c_str()) != 0) {
      return false;
    }
  }
  for (const std::string& name : kept) {
    std::string value;
    if (!ReadAttribute(from, name, value)) return false;
    if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 &&
        !HasAttribute(to, name, value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

// What stands under the name is looked at only once the lock is held:
// another run may have made or replaced the archive in the meantime.
int OpenArchiveTarget(ArchiveTarget& target) {
  target.directoryDescriptor = open(target.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (target.directoryDescriptor < 0) return errno;
  const int locked = TakeArchiveLock(target.directoryDescriptor);
  if (locked != 0) return locked;
  target.exists = fstatat(target.directoryDescriptor, target.name.c_str(), &target.existing,
                          AT_SYMLINK_NOFOLLOW) == 0;
  if (!target.exists && errno != ENOENT) return errno;
  return 0;
}

int OpenExistingArchive(ArchiveTarget& target) {
  // Not blocking, should a FIFO have taken the file's place since.
  target.descriptor = openat(target.directoryDescriptor, target.name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (target.descriptor < 0) return errno;
  if (fstat(target.descriptor, &target.existing) != 0) return errno;
  if (!S_ISREG(target.existing.st_mode)) return EINVAL;
  // Asked of the open file itself, through /proc; by its name without /proc.
  const std::string opened = "/proc/self/fd/" + std::to_string(target.descriptor);
  int writable = faccessat(AT_FDCWD, opened.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
  if (writable == ENOENT) {
    writable = faccessat(target.directoryDescriptor, target.name.c_str(), W_OK, AT_EACCESS) == 0
                   ? 0
                   : errno;
  }
  return writable == 0 ? 0 : EACCES;
}

int CreateTargetFile(ArchiveTarget& target) {
  target.created.directoryDescriptor = target.directoryDescriptor;
  target.created.name = target.name;
  const int created = CreateNewArchive(target.created);
  if (created != 0 || !target.exists) return created;
  const int file = target.created.descriptor;
  const struct stat& old = target.existing;
  struct stat made;
  if (fstat(file, &made) != 0) return errno;
  // Where the owner cannot be kept, the archive is not taken over.
  if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
      fchown(file, old.st_uid, old.st_gid) != 0) {
    return EPERM;
  }
  if (fchmod(file, old.st_mode & 07777) != 0 || !CopyAttributes(target.descriptor, file))
    return EPERM;
  return 0;
}

bool StillStands(const ArchiveTarget& target) {
  return NameIsFile(target.directoryDescriptor, target.name.c_str(), target.existing);
}

void CloseArchiveTarget(ArchiveTarget& target) {
  DropNewArchive(target.created);
  if (target.descriptor >= 0) close(target.descriptor);
  if (target.directoryDescriptor >= 0) close(target.directoryDescriptor);
  target.descriptor = -1;
  target.directoryDescriptor = -1;
}
