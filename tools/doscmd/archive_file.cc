#include "doscmd/archive_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace {

constexpr std::size_t WriteBufferSize = 1 << 20;
constexpr std::size_t TemporarySuffixLength = 6;
constexpr std::string_view TemporaryCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int TemporaryAttempts = 100;

bool Fail(ArchiveFile& archive, int systemError) {
  if (archive.failedErrno == 0) archive.failedErrno = systemError;
  return false;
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

bool FlushPending(ArchiveFile& archive) {
  std::size_t done = 0;
  while (done < archive.pending.size()) {
    const ssize_t written =
        pwrite(archive.writeDescriptor, archive.pending.data() + done,
               archive.pending.size() - done, static_cast<off_t>(archive.pendingOffset + done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(archive, written < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(written);
  }
  archive.pendingOffset += done;
  archive.pending.clear();
  return true;
}

bool WriteAt(ArchiveFile& archive, std::uint64_t offset, const unsigned char* bytes,
             std::size_t length) {
  while (length > 0) {
    const ssize_t written = pwrite(archive.writeDescriptor, bytes, length, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(archive, written < 0 ? errno : ENOSPC);
    bytes += written;
    offset += static_cast<std::uint64_t>(written);
    length -= static_cast<std::size_t>(written);
  }
  return true;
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

void DropWrite(ArchiveFile& archive) {
  archive.pending.clear();
  archive.pending.shrink_to_fit();
  if (archive.writeDescriptor >= 0) close(archive.writeDescriptor);
  archive.writeDescriptor = -1;
  if (!archive.temporaryName.empty())
    unlinkat(archive.directoryDescriptor, archive.temporaryName.c_str(), 0);
  archive.temporaryName.clear();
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

bool ReadFromArchive(ArchiveFile& archive, std::uint64_t offset, void* data, std::size_t length) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (length > 0) {
    const ssize_t got = pread(archive.readDescriptor, bytes, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Fail(archive, got < 0 ? errno : EIO);
    bytes += got;
    offset += static_cast<std::uint64_t>(got);
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

bool BeginArchiveWrite(ArchiveFile& archive) {
  archive.writeDescriptor =
      openat(archive.directoryDescriptor, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (archive.writeDescriptor < 0 && IsUnsupported(errno)) CreateNamedTemporary(archive);
  if (archive.writeDescriptor < 0) return Fail(archive, errno);
  // A replaced archive keeps its permissions.
  if (archive.exists) fchmod(archive.writeDescriptor, archive.existing.st_mode & 07777);
  archive.writeLength = 0;
  archive.pending.clear();
  archive.pending.reserve(WriteBufferSize);
  archive.pendingOffset = 0;
  return true;
}

bool AppendToArchive(ArchiveFile& archive, const void* data, std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (archive.pending.size() + length > WriteBufferSize) {
    if (!FlushPending(archive)) return false;
    archive.pendingOffset = archive.writeLength;
    // Large data goes to the system as it is, without a copy.
    if (length >= WriteBufferSize) {
      if (!WriteAt(archive, archive.writeLength, bytes, length)) return false;
      archive.writeLength += length;
      archive.pendingOffset = archive.writeLength;
      return true;
    }
  }
  archive.pending.insert(archive.pending.end(), bytes, bytes + length);
  archive.writeLength += length;
  return true;
}

bool RewriteInArchive(ArchiveFile& archive, std::uint64_t offset, const void* data,
                      std::size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (offset < archive.pendingOffset) {
    const std::size_t before =
        static_cast<std::size_t>(std::min<std::uint64_t>(length, archive.pendingOffset - offset));
    if (!WriteAt(archive, offset, bytes, before)) return false;
    bytes += before;
    offset += before;
    length -= before;
  }
  std::copy(bytes, bytes + length,
            archive.pending.begin() + static_cast<std::ptrdiff_t>(offset - archive.pendingOffset));
  return true;
}

bool CommitArchiveWrite(ArchiveFile& archive) {
  if (!FlushPending(archive)) return false;
  if (fsync(archive.writeDescriptor) != 0) return Fail(archive, errno);
  if (archive.temporaryName.empty()) {
    const bool linked =
        archive.exists ? LinkUnnamedAsTemporary(archive) : LinkUnnamed(archive, archive.name);
    if (!linked) return Fail(archive, errno);
  }
  if (!archive.temporaryName.empty()) {
    if (!RenameIntoPlace(archive)) return Fail(archive, errno);
    archive.temporaryName.clear();
  }
  close(archive.writeDescriptor);
  archive.writeDescriptor = -1;
  if (fsync(archive.directoryDescriptor) != 0) return Fail(archive, errno);
  return true;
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
