#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "dos/host_file.h"

namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view WithoutDirectory(std::string_view entryName) {
  std::size_t slash = entryName.find_last_of("/\\");
  return slash == std::string_view::npos ? entryName : entryName.substr(slash + 1);
}

bool ReadFully(int descriptor, unsigned char* buffer, std::size_t length) {
  while (length > 0) {
    ssize_t got = read(descriptor, buffer, length);
    if (got <= 0) return false;
    buffer += got;
    length -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads the entry back to its end and compares it byte for byte with the
// source; libzip checks the stored CRC-32 as the entry's data ends, and it is
// checked here again against what was read.
bool EntryEqualsSource(zip_t* archive, zip_uint64_t index, int source, const struct stat& sourceStatus) {
  zip_stat_t entryStatus;
  if (zip_stat_index(archive, index, 0, &entryStatus) != 0) return false;
  if ((entryStatus.valid & (ZIP_STAT_SIZE | ZIP_STAT_CRC)) != (ZIP_STAT_SIZE | ZIP_STAT_CRC)) return false;
  if (entryStatus.size != static_cast<zip_uint64_t>(sourceStatus.st_size)) return false;
  zip_file_t* entry = zip_fopen_index(archive, index, 0);
  if (entry == nullptr) return false;
  std::vector<unsigned char> fromArchive(1 << 16);
  std::vector<unsigned char> fromSource(1 << 16);
  std::uint32_t crc = 0;
  zip_uint64_t total = 0;
  bool equal = true;
  for (;;) {
    zip_int64_t got = zip_fread(entry, fromArchive.data(), fromArchive.size());
    if (got < 0) {
      equal = false;
      break;
    }
    if (got == 0) break;
    std::size_t length = static_cast<std::size_t>(got);
    if (total + length > entryStatus.size || !ReadFully(source, fromSource.data(), length) ||
        std::memcmp(fromArchive.data(), fromSource.data(), length) != 0) {
      equal = false;
      break;
    }
    crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, fromArchive.data(), length));
    total += length;
  }
  zip_fclose(entry);
  unsigned char extra;
  return equal && total == entryStatus.size && crc == entryStatus.crc && read(source, &extra, 1) == 0;
}

bool StatusOf(std::string_view dosName, struct stat& status) {
  int descriptor = -1;
  if (OpenHostFile(dosName, descriptor) != 0) return false;
  bool known = fstat(descriptor, &status) == 0;
  close(descriptor);
  return known;
}

}  // namespace

bool IsSameFile(std::string_view archiveName, std::string_view sourceName) {
  struct stat archiveStatus;
  struct stat sourceStatus;
  return StatusOf(archiveName, archiveStatus) && StatusOf(sourceName, sourceStatus) &&
         archiveStatus.st_dev == sourceStatus.st_dev && archiveStatus.st_ino == sourceStatus.st_ino;
}

bool ProveArchive(std::string_view archiveName, std::string_view sourceName) {
  int archiveDescriptor = -1;
  if (OpenHostFile(archiveName, archiveDescriptor) != 0) return false;
  int source = -1;
  if (OpenHostFile(sourceName, source) != 0) {
    close(archiveDescriptor);
    return false;
  }
  struct stat sourceStatus;
  int error = 0;
  zip_t* archive = nullptr;
  if (fstat(source, &sourceStatus) == 0) {
    archive = zip_fdopen(archiveDescriptor, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  }
  if (archive == nullptr) {
    close(archiveDescriptor);
    close(source);
    return false;
  }
  bool proven = false;
  zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < entries && !proven; ++index) {
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    if (name == nullptr || !SameNameIgnoringCase(WithoutDirectory(name), sourceName)) continue;
    proven = lseek(source, 0, SEEK_SET) == 0 &&
             EntryEqualsSource(archive, static_cast<zip_uint64_t>(index), source, sourceStatus);
  }
  zip_discard(archive);
  close(source);
  return proven;
}
