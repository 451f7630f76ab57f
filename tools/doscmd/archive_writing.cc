/*
 * Writes the updated ZIP archive front to back: the kept entries are copied, the new ones follow,
 * then come the central directory and end records, and only after those is the write committed. A
 * WriteState is passed along the steps and collects each entry's record once its bytes are in the
 * archive, so the directory lists just what was written. A failing step returns false and leaves
 * its cause in the archive's errno, the entry's readErrno or the out-of-memory flag, from which
 * the entry point picks the message and exit code.
 */
#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "doscmd/archive_update.h"
#include "doscmd/dos_output.h"
#include "doscmd/pkzip_exit_codes.h"

namespace {

constexpr std::size_t CopyBufferSize = 1 << 18;
constexpr std::size_t StreamBufferSize = 1 << 18;
// Made by version 2.0 on MS-DOS (host system 0), as PKZIP 2 writes it.
constexpr std::uint16_t MadeOnDos = 20;
constexpr std::uint16_t StoredVersion = 10;
constexpr std::uint16_t DeflatedVersion = 20;
// Deflate may make data a little larger; a streamed entry this large gets
// room for ZIP64 sizes in its local header, which is written before its size
// after compression is known.
constexpr std::uint64_t StreamedZip64From = 0xFF000000u;
constexpr std::uint32_t Max32 = 0xFFFFFFFFu;
constexpr int ZlibMemoryLevel = 8;

struct WriteState {
  ArchiveFile& archive;
  std::vector<ZipEntryRecord> written;  // for the central directory
  // Kept apart from failedErrno because running out of memory has its own message and exit code.
  bool outOfMemory = false;
};

// Keeps the first error, as later ones may only follow from it. The result is always false, so a
// caller can return it directly.
bool FailWrite(WriteState& state, int error) {
  if (state.archive.failedErrno == 0) state.archive.failedErrno = error;
  return false;
}

// The span is copied as it stands, without unpacking; only the offset in the record changes, to
// where the copy begins. With a 256 KiB buffer, a span of 600 KiB goes in chunks of 256, 256 and
// 88 KiB. The buffer must have a capacity above zero, or the loop would not advance.
bool CopyEntry(WriteState& state, const ArchivedEntry& entry, ByteBuffer& buffer) {
  ZipEntryRecord record = entry.record;
  record.localOffset = state.archive.writeLength;
  std::uint64_t offset = entry.record.localOffset;
  std::uint64_t left = entry.spanLength;
  while (left > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.capacity));
    if (!ReadFromArchive(state.archive, offset, buffer.bytes, chunk) ||
        !AppendToArchive(state.archive, buffer.bytes, chunk)) {
      return false;
    }
    offset += chunk;
    left -= chunk;
  }
  state.written.push_back(std::move(record));
  return true;
}

// Fills in what is known before any data is written; the CRC-32, the sizes and the local offset
// are left to the caller.
ZipEntryRecord RecordOf(const EntrySource& entry, std::uint16_t method) {
  ZipEntryRecord record;
  record.versionMadeBy = MadeOnDos;
  record.versionNeeded = method == ZipDeflated ? DeflatedVersion : StoredVersion;
  record.flags = method == ZipDeflated ? entry.deflateFlags : 0;
  record.method = method;
  record.dosTime = entry.dosTime;
  record.dosDate = entry.dosDate;
  record.externalAttributes = entry.attributes;
  record.name = entry.dosName;
  return record;
}

// The CRC-32 and both sizes are known already, so the header goes out complete and is not touched
// again.
bool WriteHeldEntry(WriteState& state, EntrySource& entry) {
  ZipEntryRecord record = RecordOf(entry, entry.method);
  record.crc = entry.crc;
  record.size = entry.size;
  record.compressedSize = entry.dataLength;
  record.localOffset = state.archive.writeLength;
  std::string header;
  AppendLocalHeader(header, record, false);
  if (!AppendToArchive(state.archive, header.data(), header.size()) ||
      !AppendToArchive(state.archive, entry.data.bytes, entry.dataLength)) {
    return false;
  }
  // Memory is given back entry by entry while the archive grows; after this the entry cannot be
  // written a second time.
  entry.data.Release();
  state.written.push_back(std::move(record));
  return true;
}

// Reads up to length bytes, fewer only at the end of the file.
ssize_t ReadSome(int descriptor, unsigned char* buffer, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t count = read(descriptor, buffer + got, length - got);
    // A read interrupted by a signal before it moved any bytes is repeated, not reported.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return -1;
    if (count == 0) break;
    got += static_cast<std::size_t>(count);
  }
  return static_cast<ssize_t>(got);
}

// Deflates what stands in the stream's input into the archive; with finish,
// to the end of the deflate stream.
bool DeflateInto(WriteState& state, z_stream& stream, ByteBuffer& output, bool finish,
                 std::uint64_t& packed) {
  for (;;) {
    stream.next_out = output.bytes;
    stream.avail_out = static_cast<uInt>(output.capacity);
    const int status = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR is no failure here: it comes when the round before filled the buffer exactly and
    // nothing is left, and this round then adds 0 bytes.
    if (status == Z_STREAM_ERROR) return FailWrite(state, EIO);
    const std::size_t have = output.capacity - stream.avail_out;
    if (!AppendToArchive(state.archive, output.bytes, have)) return false;
    packed += have;
    // A full buffer may mean that more output is waiting, so without finish the loop runs until
    // deflate leaves room; with finish only Z_STREAM_END ends it.
    if (finish ? status == Z_STREAM_END : stream.avail_out != 0) return true;
  }
}

// The file's data read as far as its size when it was found, deflated
// unless the entry is to be stored; the local header's CRC-32 and sizes are
// filled in behind it.
bool PackStreamedData(WriteState& state, EntrySource& entry, int descriptor, bool deflating,
                      ZipEntryRecord& record) {
  ByteBuffer input;
  ByteBuffer output;
  z_stream stream{};
  // Negative window bits give raw deflate data without zlib's header and trailer, as ZIP entries
  // hold it. The buffers come first, so when one fails there is no zlib state to free.
  if (!input.Allocate(StreamBufferSize) || (deflating && !output.Allocate(StreamBufferSize)) ||
      (deflating && deflateInit2(&stream, entry.zlibLevel, Z_DEFLATED, -MAX_WBITS, ZlibMemoryLevel,
                                 Z_DEFAULT_STRATEGY) != Z_OK)) {
    state.outOfMemory = true;
    return false;
  }
  std::uint32_t crc = 0;
  std::uint64_t total = 0;
  std::uint64_t packed = 0;
  bool done = true;
  for (;;) {
    // Reading stops at the size found earlier: a file that has grown is cut there, and one that
    // has shrunk ends the entry with a short read. An empty file makes one round with wanted 0,
    // which still lets deflate write the end of its stream.
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(StreamBufferSize, entry.size - total));
    const ssize_t got = wanted == 0 ? 0 : ReadSome(descriptor, input.bytes, wanted);
    if (got < 0) {
      entry.readErrno = errno == 0 ? EIO : errno;
      done = false;
      break;
    }
    const auto length = static_cast<std::size_t>(got);
    crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, input.bytes, length));
    total += length;
    const bool last = length < wanted || total == entry.size;
    if (deflating) {
      stream.next_in = input.bytes;
      stream.avail_in = static_cast<uInt>(length);
      done = DeflateInto(state, stream, output, last, packed);
    } else {
      done = AppendToArchive(state.archive, input.bytes, length);
      packed += length;
    }
    if (!done || last) break;
  }
  // Reached after a failed read or write too, so zlib's memory is freed on those paths as well.
  if (deflating) deflateEnd(&stream);
  record.crc = crc;
  record.size = total;
  record.compressedSize = packed;
  return done;
}

bool WriteStreamedEntry(WriteState& state, EntrySource& entry) {
  const bool deflating = entry.zlibLevel > 0;
  ZipEntryRecord record = RecordOf(entry, deflating ? ZipDeflated : ZipStored);
  record.localOffset = state.archive.writeLength;
  // This must be settled now, because the header cannot grow once data stands behind it.
  const bool zip64Sizes = entry.size >= StreamedZip64From;
  std::string header;
  const LocalSizeFields fields = AppendLocalHeader(header, record, zip64Sizes);
  if (!AppendToArchive(state.archive, header.data(), header.size())) return false;

  const int descriptor = open(entry.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    entry.readErrno = errno;
    return false;
  }
  const bool packed = PackStreamedData(state, entry, descriptor, deflating, record);
  close(descriptor);
  if (!packed) return false;
  // 0xFFFFFFFF in a 32-bit size field means that the size is in the ZIP64 field, so it cannot be
  // used as a size. An entry just below 0xFF000000 bytes can still grow by about 16 MiB before
  // this check stops it.
  if (!zip64Sizes && (record.size >= Max32 || record.compressedSize >= Max32))
    return FailWrite(state, EOVERFLOW);

  unsigned char crc[4];
  StoreLittleEndian32(crc, record.crc);
  unsigned char sizes[16];
  std::size_t sizesAt = fields.sizes;
  std::size_t sizesLength = 8;
  // The two layouts differ in order: the ZIP64 field has the uncompressed size first, the plain
  // header fields the compressed size.
  if (zip64Sizes) {
    StoreLittleEndian64(sizes, record.size);
    StoreLittleEndian64(sizes + 8, record.compressedSize);
    sizesAt = fields.zip64Sizes;
    sizesLength = 16;
  } else {
    StoreLittleEndian32(sizes, static_cast<std::uint32_t>(record.compressedSize));
    StoreLittleEndian32(sizes + 4, static_cast<std::uint32_t>(record.size));
  }
  if (!RewriteInArchive(state.archive, record.localOffset + fields.crc, crc, sizeof crc) ||
      !RewriteInArchive(state.archive, record.localOffset + sizesAt, sizes, sizesLength)) {
    return false;
  }
  state.written.push_back(std::move(record));
  return true;
}

// The entries that stay, copied through one buffer.
bool CopyKeptEntries(WriteState& state, const ArchiveDirectory& directory) {
  ByteBuffer buffer;
  for (const ArchivedEntry& entry : directory.entries) {
    if (entry.removed) continue;
    // Allocated at the first entry that stays, so an archive without any needs no buffer.
    if (buffer.bytes == nullptr && !buffer.Allocate(CopyBufferSize)) {
      state.outOfMemory = true;
      return false;
    }
    if (!CopyEntry(state, entry, buffer)) return false;
  }
  return true;
}

bool WriteEntriesAndDirectory(WriteState& state, ArchiveUpdate& update) {
  if (!CopyKeptEntries(state, update.directory)) return false;
  for (EntrySource& entry : update.entries) {
    if (!(entry.streamed ? WriteStreamedEntry(state, entry) : WriteHeldEntry(state, entry)))
      return false;
  }
  const std::uint64_t directoryOffset = state.archive.writeLength;
  std::string directory;
  for (const ZipEntryRecord& record : state.written) AppendCentralHeader(directory, record);
  // Measured before the end records join the same string, since they must state the size of the
  // central directory alone.
  const std::uint64_t directorySize = directory.size();
  AppendEndRecords(directory, state.written.size(), directoryOffset, directorySize,
                   update.directory.comment);
  return AppendToArchive(state.archive, directory.data(), directory.size()) &&
         CommitArchiveWrite(state.archive);
}

bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

}  // namespace

int WriteUpdatedArchive(ArchiveUpdate& update, const std::string& dosPath) {
  ArchiveFile& archive = *update.archive;
  WriteState state{archive, {}, false};
  if (BeginArchiveWrite(archive) && WriteEntriesAndDirectory(state, update)) return PkzipDone;
  // The causes are tried from the most specific to the most general: an unreadable input file, a
  // full disk, lack of memory, then anything else, such as a failed start or an entry too large
  // for its header.
  for (const EntrySource& entry : update.entries) {
    if (entry.readErrno != 0) {
      WriteOutputLine("Can't read file: " + entry.shownName);
      return PkzipCannotOpenFile;
    }
  }
  if (IsDiskFull(archive.failedErrno)) {
    WriteOutputLine("Disk full writing ZIP file: " + dosPath);
    return PkzipDiskFull;
  }
  if (state.outOfMemory) {
    WriteOutputLine("Not enough memory");
    return PkzipOutOfMemory;
  }
  WriteOutputLine("Can't write ZIP file: " + dosPath);
  return PkzipArchiveNotWritable;
}
