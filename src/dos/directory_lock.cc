#include "dos/directory_lock.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace {

bool IsSameDirectory(int first, int second) {
  struct stat one;
  struct stat other;
  return fstat(first, &one) == 0 && fstat(second, &other) == 0 && S_ISDIR(one.st_mode) &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

int InheritedLockOn(int directoryDescriptor) {
  const char* value = std::getenv(DirectoryLockVariable);
  if (value == nullptr) return -1;
  const std::string_view text(value);
  int descriptor = -1;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), descriptor);
  if (parsed.ec != std::errc{} || parsed.ptr != text.data() + text.size() || descriptor < 0) return -1;
  return IsSameDirectory(descriptor, directoryDescriptor) ? descriptor : -1;
}

}  // namespace

// On the inherited descriptor the lock is the starting run's own: taking it
// again returns at once. Should that run not hold it, it is taken here.
int TakeDirectoryLock(int directoryDescriptor) {
  const int inherited = InheritedLockOn(directoryDescriptor);
  const int descriptor = inherited >= 0 ? inherited : directoryDescriptor;
  return flock(descriptor, LOCK_EX) == 0 ? 0 : errno;
}
