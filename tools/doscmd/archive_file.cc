#include "doscmd/archive_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "dos/zip_directory.h"
#include "doscmd/unicode_paths.h"

namespace {

constexpr std::size_t WriteBufferSize = 1 << 20;
constexpr std::size_t TemporarySuffixLength = 6;
constexpr std::string_view TemporaryCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int TemporaryAttempts = 100;

zip_int64_t Fail(ArchiveFile& archive, int zipError, int systemError) {
  if (archive.failedErrno == 0) archive.failedErrno = systemError;
  zip_error_set(&archive.error, zipError, systemError);
  return -1;
}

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
  std::string temporary = name + ".";
  for (unsigned char byte : random)
    temporary += TemporaryCharacters[byte % TemporaryCharacters.size()];
  return temporary;
}

bool IsUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// For file systems without unnamed files.
void CreateNamedTemporary(ArchiveFile& archive) {
  for (int attempt = 0; attempt < TemporaryAttempts; ++attempt) {
    const std::string temporary = TemporaryNameFor(archive.name);
    archive.writeDescriptor = openat(archive.directoryDescriptor, temporary.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (archive.writeDescriptor >= 0) {
      archive.temporaryName = temporary;
      return;
    }
    if (errno != EEXIST) return;
  }
}

zip_int64_t BeginWrite(ArchiveFile& archive) {
  archive.writeDescriptor =
      openat(archive.directoryDescriptor, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (archive.writeDescriptor < 0 && IsUnsupported(errno)) CreateNamedTemporary(archive);
  if (archive.writeDescriptor < 0) return Fail(archive, ZIP_ER_TMPOPEN, errno);
  // A replaced archive keeps its permissions.
  if (archive.exists) fchmod(archive.writeDescriptor, archive.existing.st_mode & 07777);
  archive.writeOffset = 0;
  archive.writeLength = 0;
  archive.pending.clear();
  archive.pending.reserve(WriteBufferSize);
  archive.pendingOffset = 0;
  return 0;
}

bool FlushPending(ArchiveFile& archive) {
  std::size_t done = 0;
  while (done < archive.pending.size()) {
    const ssize_t written =
        pwrite(archive.writeDescriptor, archive.pending.data() + done,
               archive.pending.size() - done, static_cast<off_t>(archive.pendingOffset + done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      Fail(archive, ZIP_ER_WRITE, written < 0 ? errno : ENOSPC);
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  archive.pendingOffset += done;
  archive.pending.clear();
  return true;
}

zip_int64_t WriteArchive(ArchiveFile& archive, const void* data, zip_uint64_t length) {
  if (archive.writeOffset != archive.pendingOffset + archive.pending.size()) {
    if (!FlushPending(archive)) return -1;
    archive.pendingOffset = archive.writeOffset;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  archive.pending.insert(archive.pending.end(), bytes, bytes + length);
  archive.writeOffset += length;
  if (archive.writeOffset > archive.writeLength) archive.writeLength = archive.writeOffset;
  if (archive.pending.size() >= WriteBufferSize && !FlushPending(archive)) return -1;
  return static_cast<zip_int64_t>(length);
}

zip_int64_t SeekWrite(ArchiveFile& archive, void* data, zip_uint64_t length) {
  const zip_int64_t offset = zip_source_seek_compute_offset(
      archive.writeOffset, archive.writeLength, data, length, &archive.error);
  if (offset < 0) return -1;
  archive.writeOffset = static_cast<std::uint64_t>(offset);
  return 0;
}

// Links the unnamed file in under a name. Without the right to link by
// descriptor, the link through /proc does the same.
bool LinkUnnamed(const ArchiveFile& archive, const std::string& target) {
  if (linkat(archive.writeDescriptor, "", archive.directoryDescriptor, target.c_str(),
             AT_EMPTY_PATH) == 0) {
    return true;
  }
  if (errno != ENOENT && errno != EPERM) return false;
  const std::string path = "/proc/self/fd/" + std::to_string(archive.writeDescriptor);
  return linkat(AT_FDCWD, path.c_str(), archive.directoryDescriptor, target.c_str(),
                AT_SYMLINK_FOLLOW) == 0;
}

bool LinkUnnamedAsTemporary(ArchiveFile& archive) {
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

// A new archive never takes the place of a file that appeared meanwhile.
bool RenameIntoPlace(const ArchiveFile& archive) {
  const char* from = archive.temporaryName.c_str();
  const char* to = archive.name.c_str();
  const int directory = archive.directoryDescriptor;
  if (!archive.exists) {
    if (renameat2(directory, from, directory, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
  }
  return renameat(directory, from, directory, to) == 0;
}

bool PlaceArchive(ArchiveFile& archive) {
  if (archive.temporaryName.empty()) {
    const bool linked =
        archive.exists ? LinkUnnamedAsTemporary(archive) : LinkUnnamed(archive, archive.name);
    if (!linked) return false;
  }
  if (!archive.temporaryName.empty()) {
    if (!RenameIntoPlace(archive)) return false;
    archive.temporaryName.clear();
  }
  return true;
}

zip_int64_t CommitWrite(ArchiveFile& archive) {
  if (!FlushPending(archive)) return -1;
  if (!RelabelExtraFields(archive.writeDescriptor, PendingUnicodePathField, UnicodePathField)) {
    return Fail(archive, ZIP_ER_WRITE, errno);
  }
  if (fsync(archive.writeDescriptor) != 0) return Fail(archive, ZIP_ER_WRITE, errno);
  // A stop signal between linking a temporary and renaming it would leave the
  // temporary behind, so both are done with those signals held back.
  sigset_t stopSignals;
  sigset_t previous;
  sigemptyset(&stopSignals);
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, signal);
  sigprocmask(SIG_BLOCK, &stopSignals, &previous);
  const bool placed = PlaceArchive(archive);
  const int placeError = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (!placed) return Fail(archive, ZIP_ER_RENAME, placeError);
  close(archive.writeDescriptor);
  archive.writeDescriptor = -1;
  if (fsync(archive.directoryDescriptor) != 0) return Fail(archive, ZIP_ER_WRITE, errno);
  return 0;
}

void DropWrite(ArchiveFile& archive) {
  archive.pending.clear();
  archive.pending.shrink_to_fit();
  if (archive.writeDescriptor >= 0) close(archive.writeDescriptor);
  archive.writeDescriptor = -1;
  if (!archive.temporaryName.empty())
    unlinkat(archive.directoryDescriptor, archive.temporaryName.c_str(), 0);
  archive.temporaryName.clear();
}

zip_int64_t ReadArchive(ArchiveFile& archive, void* data, zip_uint64_t length) {
  ssize_t got;
  do {
    got = pread(archive.readDescriptor, data, length, static_cast<off_t>(archive.readOffset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return Fail(archive, ZIP_ER_READ, errno);
  archive.readOffset += static_cast<std::uint64_t>(got);
  return got;
}

zip_int64_t StatArchive(ArchiveFile& archive, void* data, zip_uint64_t length) {
  zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &archive.error);
  if (stat == nullptr) return -1;
  if (!archive.exists) {
    // How libzip learns that there is no archive yet to read.
    zip_error_set(&archive.error, ZIP_ER_READ, ENOENT);
    return -1;
  }
  zip_stat_init(stat);
  stat->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
  stat->size = static_cast<zip_uint64_t>(archive.existing.st_size);
  stat->mtime = archive.existing.st_mtime;
  return sizeof(*stat);
}

zip_int64_t ArchiveCallback(void* userdata, void* data, zip_uint64_t length,
                            zip_source_cmd_t command) {
  ArchiveFile& archive = *static_cast<ArchiveFile*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      archive.readOffset = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return ReadArchive(archive, data, length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT:
      return StatArchive(archive, data, length);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t offset = zip_source_seek_compute_offset(
          archive.readOffset, static_cast<zip_uint64_t>(archive.existing.st_size), data, length,
          &archive.error);
      if (offset < 0) return -1;
      archive.readOffset = static_cast<std::uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(archive.readOffset);
    case ZIP_SOURCE_BEGIN_WRITE:
      return BeginWrite(archive);
    case ZIP_SOURCE_WRITE:
      return WriteArchive(archive, data, length);
    case ZIP_SOURCE_SEEK_WRITE:
      return SeekWrite(archive, data, length);
    case ZIP_SOURCE_TELL_WRITE:
      return static_cast<zip_int64_t>(archive.writeOffset);
    case ZIP_SOURCE_COMMIT_WRITE:
      return CommitWrite(archive);
    case ZIP_SOURCE_ROLLBACK_WRITE:
      DropWrite(archive);
      return 0;
    case ZIP_SOURCE_REMOVE:
      if (unlinkat(archive.directoryDescriptor, archive.name.c_str(), 0) != 0) {
        return Fail(archive, ZIP_ER_REMOVE, errno);
      }
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&archive.error, data, length);
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_WRITABLE;
    default:
      zip_error_set(&archive.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

int OpenArchiveFile(ArchiveFile& archive) {
  archive.directoryDescriptor = open(archive.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (archive.directoryDescriptor < 0) return errno;
  if (!archive.exists) return 0;
  archive.readDescriptor =
      openat(archive.directoryDescriptor, archive.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (archive.readDescriptor < 0 || fstat(archive.readDescriptor, &archive.existing) != 0)
    return errno;
  return 0;
}

zip_source_t* CreateArchiveSource(ArchiveFile& archive, zip_error_t* error) {
  return zip_source_function_create(ArchiveCallback, &archive, error);
}

void CloseArchiveFile(ArchiveFile& archive) {
  DropWrite(archive);
  if (archive.readDescriptor >= 0) close(archive.readDescriptor);
  if (archive.directoryDescriptor >= 0) close(archive.directoryDescriptor);
  archive.readDescriptor = -1;
  archive.directoryDescriptor = -1;
}

bool IsTemporaryNameOf(const std::string& archiveName, const std::string& candidate) {
  if (candidate.size() != archiveName.size() + 1 + TemporarySuffixLength) return false;
  if (!candidate.starts_with(archiveName) || candidate[archiveName.size()] != '.') return false;
  for (std::size_t index = archiveName.size() + 1; index < candidate.size(); ++index) {
    if (TemporaryCharacters.find(candidate[index]) == std::string_view::npos) return false;
  }
  return true;
}

void RemoveStaleTemporaries(const ArchiveFile& archive) {
  const int duplicate = dup(archive.directoryDescriptor);
  if (duplicate < 0) return;
  DIR* stream = fdopendir(duplicate);
  if (stream == nullptr) {
    close(duplicate);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(stream)) {
    if (IsTemporaryNameOf(archive.name, entry->d_name)) stale.emplace_back(entry->d_name);
  }
  closedir(stream);
  for (const std::string& name : stale) {
    struct stat status;
    if (fstatat(archive.directoryDescriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
      unlinkat(archive.directoryDescriptor, name.c_str(), 0);
    }
  }
}
