// SPDX-License-Identifier: MIT
#include "dosview/directory_lock.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dosview/descriptor_info.h"

namespace {

struct HandedOnLock {
  int descriptor = -1;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// "descriptor:device:inode"; false when the value is not of that form.
bool ParseHandedOnLock(std::string_view text, HandedOnLock& lock) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  auto parsed = std::from_chars(at, end, lock.descriptor);
  if (parsed.ec != std::errc{} || parsed.ptr == end || *parsed.ptr != ':') return false;
  parsed = std::from_chars(parsed.ptr + 1, end, lock.device);
  if (parsed.ec != std::errc{} || parsed.ptr == end || *parsed.ptr != ':') return false;
  parsed = std::from_chars(parsed.ptr + 1, end, lock.inode);
  return parsed.ec == std::errc{} && parsed.ptr == end && lock.descriptor >= 0;
}

bool IsDirectory(int descriptor, const HandedOnLock& lock) {
  struct stat status;
  return fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_dev == lock.device && status.st_ino == lock.inode;
}

// Whether the descriptor's own open file description holds the lock. The
// kernel lists the locks of a description with it; without /proc, taking
// the lock on that very descriptor tells as much, as it succeeds at once
// only there (or where nobody holds it).
bool HoldsLock(int descriptor) {
  std::string info;
  if (!ReadDescriptorInfo(descriptor, info)) return flock(descriptor, LOCK_EX | LOCK_NB) == 0;
  for (std::size_t at = info.find("lock:\t"); at != std::string::npos;
       at = info.find("lock:\t", at + 1)) {
    const std::string_view line = std::string_view(info).substr(at, info.find('\n', at) - at);
    if (line.find(" FLOCK ") != std::string_view::npos &&
        line.find(" WRITE ") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string DirectoryLockValue(int directoryDescriptor) {
  struct stat status;
  if (fstat(directoryDescriptor, &status) != 0) return "";
  return std::to_string(directoryDescriptor) + ":" + std::to_string(status.st_dev) + ":" +
         std::to_string(status.st_ino);
}

InheritedLock InheritedLockOn(int directoryDescriptor) {
  const char* value = std::getenv(DirectoryLockVariable);
  HandedOnLock inherited;
  if (value == nullptr || !ParseHandedOnLock(value, inherited) ||
      !IsDirectory(directoryDescriptor, inherited)) {
    return InheritedLock::None;
  }
  if (!IsDirectory(inherited.descriptor, inherited)) return InheritedLock::Lost;
  return HoldsLock(inherited.descriptor) ? InheritedLock::Held : InheritedLock::None;
}

int TakeDirectoryLock(int directoryDescriptor) {
  switch (InheritedLockOn(directoryDescriptor)) {
    case InheritedLock::Held:
      return 0;
    case InheritedLock::Lost:
      return EBADF;
    case InheritedLock::None:
      break;
  }
  return flock(directoryDescriptor, LOCK_EX) == 0 ? 0 : errno;
}
