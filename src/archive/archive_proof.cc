// SPDX-License-Identifier: MIT
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "dos/dos.h"
#include "dos/host_file.h"
#include "dosview/ascii_case.h"
#include "dosview/full_io.h"
#include "dosview/zip_directory.h"
#include "dosview/zip_format.h"
#include "zip_read_back/zip_read_back.h"

namespace {

constexpr std::size_t ChunkSize = 1 << 16;

// One set for the whole run: fresh buffers for every archive would cost
// their pages anew each time.
struct ProofBuffers {
  unsigned char packed[ChunkSize];
  unsigned char unpacked[ChunkSize];
  unsigned char fromSource[ChunkSize];
};

ProofBuffers& Buffers() {
  static ProofBuffers buffers;
  return buffers;
}

// The source as far as it has been compared with what the entry unpacks to.
struct SourceComparison {
  int source = -1;
  zip_uint64_t size = 0;  // the entry's
  zip_uint64_t total = 0;
  std::uint32_t crc = 0;
};

// Takes the next unpacked bytes, at most ChunkSize: false once they differ
// from the source's next bytes or run past the entry's size.
bool MatchesSource(SourceComparison& comparison, const unsigned char* unpacked,
                   std::size_t length) {
  if (length > comparison.size - comparison.total ||
      ReadFully(comparison.source, Buffers().fromSource, length) != static_cast<ssize_t>(length) ||
      std::memcmp(unpacked, Buffers().fromSource, length) != 0) {
    return false;
  }
  comparison.crc = static_cast<std::uint32_t>(libdeflate_crc32(comparison.crc, unpacked, length));
  comparison.total += length;
  return true;
}

bool StoredDataMatches(zip_file_t* packed, SourceComparison& comparison) {
  unsigned char* data = Buffers().packed;
  for (;;) {
    zip_int64_t got = zip_fread(packed, data, ChunkSize);
    if (got < 0) return false;
    if (got == 0) return true;
    if (!MatchesSource(comparison, data, static_cast<std::size_t>(got))) return false;
  }
}

// Inflates to the end of the deflate stream, as unzip does: libzip would
// stop once it has the entry's size in bytes, whether the stream ends there
// or not. Inflate may still hold output when its input is used up, so it is
// drained; the stream must end exactly where the entry's data does.
bool DeflatedDataMatches(zip_file_t* packed, SourceComparison& comparison) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  unsigned char* input = Buffers().packed;
  unsigned char* output = Buffers().unpacked;
  bool equal = true;
  bool inputEnded = false;
  int status = Z_OK;
  while (equal && status == Z_OK) {
    if (stream.avail_in == 0 && !inputEnded) {
      zip_int64_t got = zip_fread(packed, input, ChunkSize);
      if (got < 0) break;
      inputEnded = got == 0;
      stream.next_in = input;
      stream.avail_in = static_cast<uInt>(got);
    }
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(ChunkSize);
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && !inputEnded) status = Z_OK;  // wants more input
    if (status != Z_OK && status != Z_STREAM_END) break;
    equal = MatchesSource(comparison, output, ChunkSize - stream.avail_out);
  }
  const bool nothingBehind = stream.avail_in == 0 && zip_fread(packed, input, 1) == 0;
  inflateEnd(&stream);
  return equal && status == Z_STREAM_END && nothingBehind;
}

// Reads the entry's data as the archive holds it and unpacks it here, stored
// or deflated (the methods the archiver writes), comparing what comes out
// with the source as it comes: one pass over each, the stored CRC-32 and
// size checked against what was read.
bool EntryEqualsSource(zip_t* archive, zip_uint64_t index, int source,
                       const struct stat& sourceStatus) {
  zip_stat_t entryStatus;
  if (zip_stat_index(archive, index, 0, &entryStatus) != 0) return false;
  const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
  if ((entryStatus.valid & needed) != needed) return false;
  if (entryStatus.size != static_cast<zip_uint64_t>(sourceStatus.st_size)) return false;
  const bool deflated = entryStatus.comp_method == ZIP_CM_DEFLATE;
  if (!deflated && entryStatus.comp_method != ZIP_CM_STORE) return false;
  zip_file_t* packed = zip_fopen_index(archive, index, ZIP_FL_COMPRESSED);
  if (packed == nullptr) return false;
  SourceComparison comparison;
  comparison.source = source;
  comparison.size = entryStatus.size;
  const bool equal =
      deflated ? DeflatedDataMatches(packed, comparison) : StoredDataMatches(packed, comparison);
  zip_fclose(packed);
  unsigned char extra;
  return equal && comparison.total == entryStatus.size && comparison.crc == entryStatus.crc &&
         read(source, &extra, 1) == 0;
}

bool StatusOf(std::string_view dosName, struct stat& status) {
  int descriptor = -1;
  if (OpenHostFile(dosName, descriptor) != 0) return false;
  bool known = fstat(descriptor, &status) == 0;
  close(descriptor);
  return known;
}

}  // namespace

// A source of one link, not named .ZIP and with no end record of a ZIP in
// its tail, where libzip looks for one, can only be the archive through a
// link planted at the archive's name; PKZIP refuses such an archive as no
// ZIP file, so the archive's name is not looked up for it.
bool IsSameFile(std::string_view archiveName, std::string_view sourceName) {
  constexpr std::size_t EndRecordReach = EndRecordSize + MaxCommentLength;
  int source = -1;
  if (OpenHostFile(sourceName, source) != 0) return false;
  struct stat sourceStatus;
  bool mayBeArchive = fstat(source, &sourceStatus) == 0;
  const std::size_t dot = sourceName.rfind('.');
  if (mayBeArchive && sourceStatus.st_nlink == 1 && dot != std::string_view::npos &&
      !EqualIgnoringAsciiCase(sourceName.substr(dot), ".ZIP")) {
    const off_t size = sourceStatus.st_size;
    const off_t reach = static_cast<off_t>(EndRecordReach);
    const off_t start = size > reach ? size - reach : 0;
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    const ssize_t got = pread(source, tail.data(), tail.size(), start);
    mayBeArchive =
        got != static_cast<ssize_t>(tail.size()) || tail.find("PK\x05\x06") != std::string::npos;
  }
  close(source);
  struct stat archiveStatus;
  return mayBeArchive && StatusOf(archiveName, archiveStatus) &&
         archiveStatus.st_dev == sourceStatus.st_dev && archiveStatus.st_ino == sourceStatus.st_ino;
}

bool ProveArchive(std::string_view archiveName, std::string_view sourceName,
                  const SourceFile& sourceFile) {
  int archiveDescriptor = -1;
  if (OpenHostFile(archiveName, archiveDescriptor) != 0) return false;
  const int source = sourceFile.descriptor;
  const struct stat& sourceStatus = sourceFile.content;
  int error = 0;
  zip_t* archive = nullptr;
  // The names the headers store: libzip shows a Unicode Path field's instead.
  std::vector<std::string> storedNames;
  if (ReadStoredNames(archiveDescriptor, storedNames)) {
    archive = zip_fdopen(archiveDescriptor, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  }
  if (archive == nullptr) {
    close(archiveDescriptor);
    return false;
  }
  zip_int64_t provenIndex = -1;
  zip_int64_t entries = zip_get_num_entries(archive, 0);
  if (storedNames.size() != static_cast<std::size_t>(entries)) entries = 0;
  for (zip_int64_t index = 0; index < entries && provenIndex < 0; ++index) {
    const std::string& name = storedNames[static_cast<std::size_t>(index)];
    // The whole name: SUB/SONG.MOD is another file, whatever its bytes.
    if (!EqualIgnoringAsciiCase(name, sourceName)) continue;
    if (lseek(source, 0, SEEK_SET) == 0 &&
        EntryEqualsSource(archive, static_cast<zip_uint64_t>(index), source, sourceStatus)) {
      provenIndex = index;
    }
  }
  // The other entries count too: an archive that unzip rejects is no safe
  // place for the source, even when its own entry is sound.
  bool proven = provenIndex >= 0 && EntriesReadBack(archive, provenIndex);
  zip_discard(archive);
  return proven;
}
