// SPDX-License-Identifier: MIT
#include "doscmd/archive_place.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string_view>

#include "dosview/break_signals.h"
#include "dosview/directory_lock.h"

namespace {

constexpr std::string_view TemporaryCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t TemporarySuffixLength = 12;
constexpr int TemporaryAttempts = 100;

// Hidden from the DOS view by its leading dot, so no search lists it; made
// with O_EXCL or linked (which never replaces), so it never takes the place
// of a user's file.
std::string TemporaryNameFor(const std::string& name) {
  unsigned char random[TemporarySuffixLength];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    // Without the kernel's randomness, the clock and the process still give
    // names that differ; a clash only costs another try.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed =
        static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32);
    for (unsigned char& byte : random) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      byte = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string temporary = "." + name + ".new-";
  for (unsigned char byte : random)
    temporary += TemporaryCharacters[byte % TemporaryCharacters.size()];
  return temporary;
}

bool IsUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool NamesNewFile(const NewArchive& archive, const std::string& name) {
  struct stat opened;
  return fstat(archive.descriptor, &opened) == 0 &&
         NameIsFile(archive.directoryDescriptor, name.c_str(), opened);
}

int CreateNamedTemporary(NewArchive& archive) {
  for (int attempt = 0; attempt < TemporaryAttempts; ++attempt) {
    const std::string temporary = TemporaryNameFor(archive.name);
    archive.descriptor = openat(archive.directoryDescriptor, temporary.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (archive.descriptor >= 0) {
      archive.temporaryName = temporary;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// Links the unnamed file in under a name. Without the right to link by
// descriptor, the link through /proc does the same.
bool LinkUnnamed(const NewArchive& archive, const std::string& target) {
  if (linkat(archive.descriptor, "", archive.directoryDescriptor, target.c_str(), AT_EMPTY_PATH) ==
      0) {
    return true;
  }
  if (errno != ENOENT && errno != EPERM) return false;
  const std::string path = "/proc/self/fd/" + std::to_string(archive.descriptor);
  return linkat(AT_FDCWD, path.c_str(), archive.directoryDescriptor, target.c_str(),
                AT_SYMLINK_FOLLOW) == 0;
}

bool LinkUnnamedAsTemporary(NewArchive& archive) {
  for (int attempt = 0; attempt < TemporaryAttempts; ++attempt) {
    const std::string temporary = TemporaryNameFor(archive.name);
    if (LinkUnnamed(archive, temporary)) {
      archive.temporaryName = temporary;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool RenameToFreeName(const NewArchive& archive) {
  const char* from = archive.temporaryName.c_str();
  const char* to = archive.name.c_str();
  const int directory = archive.directoryDescriptor;
  if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  return renameat(directory, from, directory, to) == 0;
}

// The new file and what stands under the name trade places in one step, so
// that what stood there is still at hand to be looked at: the file replaced
// goes, a file another program has put there since goes back under its name.
bool ExchangeIntoPlace(const NewArchive& archive, const struct stat& replaced) {
  const char* temporary = archive.temporaryName.c_str();
  const char* name = archive.name.c_str();
  const int directory = archive.directoryDescriptor;
  if (renameat2(directory, temporary, directory, name, RENAME_EXCHANGE) != 0) {
    // Removed since it was read: nothing stands there to be kept.
    if (errno == ENOENT) return RenameToFreeName(archive);
    if (errno != EINVAL && errno != ENOSYS) return false;
    // Where the file system cannot exchange, the check is as close to the
    // rename as it can be made.
    if (!NameIsFile(directory, name, replaced)) {
      errno = EEXIST;
      return false;
    }
    return renameat(directory, temporary, directory, name) == 0;
  }
  if (NameIsFile(directory, temporary, replaced)) {
    unlinkat(directory, temporary, 0);
    return true;
  }
  // Should that fail too, the other file stays under the temporary name,
  // which is never removed unless it names the new file.
  renameat2(directory, temporary, directory, name, RENAME_EXCHANGE);
  errno = EEXIST;
  return false;
}

// A rename cannot put an unnamed file in place, so a replacing one is named
// for the moment between its link and the rename.
bool PutInPlace(NewArchive& archive, const struct stat* replaced) {
  if (archive.temporaryName.empty()) {
    if (replaced == nullptr) return LinkUnnamed(archive, archive.name);
    if (!LinkUnnamedAsTemporary(archive)) return false;
  }
  const bool placed =
      replaced == nullptr ? RenameToFreeName(archive) : ExchangeIntoPlace(archive, *replaced);
  if (!placed) return false;
  archive.temporaryName.clear();
  return true;
}

void RemoveTemporaryName(NewArchive& archive) {
  if (archive.temporaryName.empty()) return;
  if (NamesNewFile(archive, archive.temporaryName))
    unlinkat(archive.directoryDescriptor, archive.temporaryName.c_str(), 0);
  archive.temporaryName.clear();
}

}  // namespace

bool NameIsFile(int directory, const char* name, const struct stat& file) {
  struct stat named;
  return fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         named.st_dev == file.st_dev && named.st_ino == file.st_ino;
}

int TakeArchiveLock(int directoryDescriptor) {
  int error;
  while ((error = TakeDirectoryLock(directoryDescriptor)) == EINTR) {
  }
  return error;
}

int CreateNewArchive(NewArchive& archive) {
  archive.descriptor =
      openat(archive.directoryDescriptor, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (archive.descriptor >= 0) return 0;
  if (!IsUnsupported(errno)) return errno;
  return CreateNamedTemporary(archive);
}

int PlaceNewArchive(NewArchive& archive, const struct stat* replaced) {
  if (fsync(archive.descriptor) != 0) return errno;
  // A stop signal between linking a temporary and renaming it would leave
  // the temporary behind, so both are done with those signals held back.
  sigset_t stopSignals;
  sigset_t previous;
  sigemptyset(&stopSignals);
  for (int signal : BreakSignals) sigaddset(&stopSignals, signal);
  sigprocmask(SIG_BLOCK, &stopSignals, &previous);
  const bool placed = PutInPlace(archive, replaced);
  const int placeError = errno;
  if (!placed) RemoveTemporaryName(archive);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (!placed) return placeError;
  close(archive.descriptor);
  archive.descriptor = -1;
  return fsync(archive.directoryDescriptor) == 0 ? 0 : errno;
}

void DropNewArchive(NewArchive& archive) {
  if (archive.descriptor >= 0) {
    RemoveTemporaryName(archive);
    close(archive.descriptor);
  }
  archive.descriptor = -1;
  archive.temporaryName.clear();
}
