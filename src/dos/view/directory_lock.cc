#include "dos/view/directory_lock.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

struct InheritedLock {
  int descriptor = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// "descriptor:device:inode"; false when the value is not of that form.
bool ParseInheritedLock(std::string_view text, InheritedLock& lock) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  auto parsed = std::from_chars(at, end, lock.descriptor);
  if (parsed.ec != std::errc{} || parsed.ptr == end || *parsed.ptr != ':') return false;
  parsed = std::from_chars(parsed.ptr + 1, end, lock.device);
  if (parsed.ec != std::errc{} || parsed.ptr == end || *parsed.ptr != ':') return false;
  parsed = std::from_chars(parsed.ptr + 1, end, lock.inode);
  return parsed.ec == std::errc{} && parsed.ptr == end && lock.descriptor >= 0;
}

bool IsDirectory(int descriptor, const InheritedLock& lock) {
  struct stat status;
  return fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) && status.st_dev == lock.device &&
         status.st_ino == lock.inode;
}

}  // namespace

std::string DirectoryLockValue(int directoryDescriptor) {
  struct stat status;
  if (fstat(directoryDescriptor, &status) != 0) return "";
  return std::to_string(directoryDescriptor) + ":" + std::to_string(status.st_dev) + ":" +
         std::to_string(status.st_ino);
}

int TakeDirectoryLock(int directoryDescriptor) {
  const char* value = std::getenv(DirectoryLockVariable);
  InheritedLock inherited;
  if (value != nullptr && ParseInheritedLock(value, inherited) && IsDirectory(directoryDescriptor, inherited)) {
    // The starting run holds the lock: on its own descriptor taking it again
    // returns at once, and on any other (an interpreter in between closed
    // that one, and its number may name a new descriptor now) the lock is
    // busy, and is the starting run's for us all the same.
    const int descriptor = IsDirectory(inherited.descriptor, inherited) ? inherited.descriptor : directoryDescriptor;
    if (flock(descriptor, LOCK_EX | LOCK_NB) == 0 || errno == EWOULDBLOCK) return 0;
    return errno;
  }
  return flock(directoryDescriptor, LOCK_EX) == 0 ? 0 : errno;
}
