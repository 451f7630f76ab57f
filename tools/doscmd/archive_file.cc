/*
 * Serves libzip as a source that reads the existing archive and writes a new one beside it.
 * OpenArchiveFile comes first, then CreateArchiveSource, whose commands all arrive in
 * ArchiveCallback, and CloseArchiveFile last. Reading and writing share the ArchiveFile but keep
 * separate descriptors and offsets, so the old archive stays readable while the new one grows.
 * Written bytes gather in a buffer and reach the new file by position; only a commit puts that
 * file under the archive's name.
 */
#include "doscmd/archive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "dos/view/zip_directory.h"
#include "doscmd/unicode_paths.h"

namespace {

constexpr std::size_t WriteBufferSize = 1 << 20;

// Returns -1 so that a command can pass the result straight on. The libzip error is that of the
// latest failure, while failedErrno keeps the first, which later failures would otherwise hide.
zip_int64_t Fail(ArchiveFile& archive, int zipError, int systemError) {
  if (archive.failedErrno == 0) archive.failedErrno = systemError;
  zip_error_set(&archive.error, zipError, systemError);
  return -1;
}

zip_int64_t BeginWrite(ArchiveFile& archive) {
  archive.created.directoryDescriptor = archive.directoryDescriptor;
  archive.created.name = archive.name;
  const int created = CreateNewArchive(archive.created);
  // The mask drops the file type: a mode of 0100644 becomes 0644.
  if (created != 0) return Fail(archive, ZIP_ER_TMPOPEN, created);
  // A replaced archive keeps its permissions.
  if (archive.exists) fchmod(archive.created.descriptor, archive.existing.st_mode & 07777);
  archive.writeOffset = 0;
  archive.writeLength = 0;
  archive.pending.clear();
  archive.pending.reserve(WriteBufferSize);
  archive.pendingOffset = 0;
  return 0;
}

// Writes the buffer at pendingOffset and empties it. A short write goes on where it stopped: of
// 1000 bytes at 5000, with 600 written, the other 400 go to 5600. A write of nothing counts as a
// full disk, or the loop might not end. On failure, buffer and offset stay unchanged.
bool FlushPending(ArchiveFile& archive) {
  std::size_t done = 0;
  while (done < archive.pending.size()) {
    const ssize_t written =
        pwrite(archive.created.descriptor, archive.pending.data() + done,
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

// The buffer is one unbroken run that starts at pendingOffset. A write elsewhere flushes it first:
// with 100 bytes pending from 0 and a seek to 10, they are written out and a new run starts at 10.
// Seeking away and back without a write costs no flush.
zip_int64_t WriteArchive(ArchiveFile& archive, const void* data, zip_uint64_t length) {
  if (archive.writeOffset != archive.pendingOffset + archive.pending.size()) {
    if (!FlushPending(archive)) return -1;
    archive.pendingOffset = archive.writeOffset;
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  archive.pending.insert(archive.pending.end(), bytes, bytes + length);
  archive.writeOffset += length;
  // Overwriting earlier bytes must not shrink the length, which SeekWrite needs for offsets
  // counted from the end.
  if (archive.writeOffset > archive.writeLength) archive.writeLength = archive.writeOffset;
  if (archive.pending.size() >= WriteBufferSize && !FlushPending(archive)) return -1;
  return static_cast<zip_int64_t>(length);
}

// Only moves the offset; the next WriteArchive notices the jump. The libzip helper sets the error
// itself.
zip_int64_t SeekWrite(ArchiveFile& archive, void* data, zip_uint64_t length) {
  const zip_int64_t offset = zip_source_seek_compute_offset(
      archive.writeOffset, archive.writeLength, data, length, &archive.error);
  if (offset < 0) return -1;
  archive.writeOffset = static_cast<std::uint64_t>(offset);
  return 0;
}

// The order matters: relabelling works on the file through its descriptor, so buffered bytes must
// be there first, and the archive gets its name only when its content is final.
zip_int64_t CommitWrite(ArchiveFile& archive) {
  if (!FlushPending(archive)) return -1;
  if (!RelabelExtraFields(archive.created.descriptor, PendingUnicodePathField, UnicodePathField)) {
    return Fail(archive, ZIP_ER_WRITE, errno);
  }
  const int placed = PlaceNewArchive(archive.created, archive.exists);
  if (placed != 0) return Fail(archive, ZIP_ER_WRITE, placed);
  return 0;
}

// Also runs from CloseArchiveFile, whether or not a write was begun or committed, so
// DropNewArchive has to cope with each of these states.
void DropWrite(ArchiveFile& archive) {
  archive.pending.clear();
  archive.pending.shrink_to_fit();
  DropNewArchive(archive.created);
}

// Reads at readOffset, whatever the descriptor's own position; 0 tells libzip that the end is
// reached.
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
  // Does not go through Fail: a missing archive is no failed system call, and failedErrno must
  // stay 0.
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
    // The descriptor stays open for a later open or read; CloseArchiveFile closes it.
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
    // The source does not own the ArchiveFile, so there is nothing to free here.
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

// What stands under the name is read only once the lock is held: another
// run may have made or replaced the archive in the meantime.
int OpenArchiveFile(ArchiveFile& archive) {
  // A failure further down leaves this descriptor open, so CloseArchiveFile is due after an error
  // too.
  archive.directoryDescriptor = open(archive.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (archive.directoryDescriptor < 0) return errno;
  const int locked = TakeArchiveLock(archive.directoryDescriptor);
  if (locked != 0) return locked;
  archive.exists = fstatat(archive.directoryDescriptor, archive.name.c_str(), &archive.existing,
                           AT_SYMLINK_NOFOLLOW) == 0;
  if (!archive.exists) return errno == ENOENT ? 0 : errno;
  // A link or directory under the name gives 0 as well, with exists set and readDescriptor still
  // -1; the caller has to tell this case apart.
  if (!S_ISREG(archive.existing.st_mode)) return 0;
  archive.readDescriptor = openat(archive.directoryDescriptor, archive.name.c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // The second stat describes the file actually opened, should the name have changed hands since
  // the first.
  if (archive.readDescriptor < 0 || fstat(archive.readDescriptor, &archive.existing) != 0)
    return errno;
  return 0;
}

zip_source_t* CreateArchiveSource(ArchiveFile& archive, zip_error_t* error) {
  return zip_source_function_create(ArchiveCallback, &archive, error);
}

void CloseArchiveFile(ArchiveFile& archive) {
  // Comes before the closing, as created holds a copy of the directory descriptor. Setting both to
  // -1 lets a second call pass over them.
  DropWrite(archive);
  if (archive.readDescriptor >= 0) close(archive.readDescriptor);
  if (archive.directoryDescriptor >= 0) close(archive.directoryDescriptor);
  archive.readDescriptor = -1;
  archive.directoryDescriptor = -1;
}

