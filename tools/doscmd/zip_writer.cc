#include "doscmd/zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "dos/view/zip_format.h"
#include "doscmd/pieced_deflate.h"

namespace {

constexpr std::size_t WriteBufferSize = 1 << 20;
constexpr std::size_t ReadChunkSize = 1 << 16;
constexpr std::uint16_t MadeByDos = 0x003f;  // host 0, version 6.3, as libzip says it
constexpr std::uint16_t Utf8NameFlag = 0x0800;
constexpr std::uint16_t DeflateMethod = 8;

// libzip marks a name as UTF-8 whenever its bytes read as UTF-8 and are
// not all ASCII; the same bytes get the same flag here.
bool ReadsAsUtf8(const std::string& name) {
  bool ascii = true;
  for (std::size_t index = 0; index < name.size(); ++index) {
    const auto byte = static_cast<unsigned char>(name[index]);
    if (byte >= 0x20 && byte < 0x80) continue;
    ascii = false;
    std::size_t following;
    if ((byte & 0xe0) == 0xc0) {
      following = 1;
    } else if ((byte & 0xf0) == 0xe0) {
      following = 2;
    } else if ((byte & 0xf8) == 0xf0) {
      following = 3;
    } else {
      return false;
    }
    if (index + following >= name.size()) return false;
    for (std::size_t next = 1; next <= following; ++next) {
      if ((static_cast<unsigned char>(name[index + next]) & 0xc0) != 0x80) return false;
    }
    index += following;
  }
  return !ascii;
}

std::uint16_t VersionNeeded(const ZipEntryHeader& header) {
  return header.method == DeflateMethod ? 20 : 10;
}

std::uint16_t FlagsOf(const ZipEntryHeader& header) {
  return header.flags | (ReadsAsUtf8(header.name) ? Utf8NameFlag : 0);
}

// The fields that the local header and the central record share, from the
// version needed to the name's length.
void PutCommonFields(std::vector<unsigned char>& out, const ZipEntryHeader& header) {
  AppendLittle16(out, VersionNeeded(header));
  AppendLittle16(out, FlagsOf(header));
  AppendLittle16(out, header.method);
  AppendLittle16(out, header.dosTime);
  AppendLittle16(out, header.dosDate);
  AppendLittle32(out, header.crc);
  AppendLittle32(out, static_cast<std::uint32_t>(header.packedSize));
  AppendLittle32(out, static_cast<std::uint32_t>(header.size));
  AppendLittle16(out, static_cast<std::uint16_t>(header.name.size()));
  AppendLittle16(out, static_cast<std::uint16_t>(header.extra.size()));
}

std::vector<unsigned char> LocalHeader(const ZipEntryHeader& header) {
  std::vector<unsigned char> out;
  out.reserve(LocalHeaderSize + header.name.size() + header.extra.size());
  AppendLittle32(out, LocalHeaderSignature);
  PutCommonFields(out, header);
  out.insert(out.end(), header.name.begin(), header.name.end());
  out.insert(out.end(), header.extra.begin(), header.extra.end());
  return out;
}

bool Fail(ZipWriter& writer, int error) {
  if (writer.failedErrno == 0) writer.failedErrno = error;
  return false;
}

bool WriteAt(ZipWriter& writer, const unsigned char* bytes, std::size_t length,
             std::uint64_t at) {
  std::size_t done = 0;
  while (done < length) {
    const ssize_t written =
        pwrite(writer.descriptor, bytes + done, length - done, static_cast<off_t>(at + done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(writer, written < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool FlushPending(ZipWriter& writer) {
  const std::uint64_t start = writer.offset - writer.pending.size();
  const bool written = WriteAt(writer, writer.pending.data(), writer.pending.size(), start);
  writer.pending.clear();
  return written;
}

bool Append(ZipWriter& writer, const unsigned char* bytes, std::size_t length) {
  if (writer.failedErrno != 0) return false;
  if (writer.offset + length > ZipWriterLimit) return Fail(writer, EFBIG);
  if (writer.pending.size() + length > WriteBufferSize && !FlushPending(writer)) return false;
  const std::uint64_t at = writer.offset;
  writer.offset += length;
  if (length >= WriteBufferSize) return WriteAt(writer, bytes, length, at);
  writer.pending.insert(writer.pending.end(), bytes, bytes + length);
  return true;
}

// Writes over bytes already written: in the buffer while they are still there.
bool Overwrite(ZipWriter& writer, const std::vector<unsigned char>& bytes, std::uint64_t at) {
  const std::uint64_t start = writer.offset - writer.pending.size();
  if (at >= start) {
    std::memcpy(writer.pending.data() + (at - start), bytes.data(), bytes.size());
    return true;
  }
  return WriteAt(writer, bytes.data(), bytes.size(), at);
}

void AddDirectoryRecord(ZipWriter& writer, const ZipEntryHeader& header, std::uint64_t at) {
  std::vector<unsigned char>& out = writer.directory;
  AppendLittle32(out, CentralHeaderSignature);
  AppendLittle16(out, MadeByDos);
  PutCommonFields(out, header);
  AppendLittle16(out, 0);  // comment
  AppendLittle16(out, 0);  // disk
  AppendLittle16(out, 0);  // internal attributes
  AppendLittle32(out, header.attributes);
  AppendLittle32(out, static_cast<std::uint32_t>(at));
  out.insert(out.end(), header.name.begin(), header.name.end());
  out.insert(out.end(), header.extra.begin(), header.extra.end());
  ++writer.entries;
}

bool HasRoomForEntry(ZipWriter& writer) {
  return writer.entries < 0xFFFF || Fail(writer, EFBIG);
}

// Reads the whole file into the archive as it is.
bool StoreStream(ZipWriter& writer, ZipEntryHeader& header, int file, int& readErrno) {
  std::vector<unsigned char> input(ReadChunkSize);
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  for (;;) {
    ssize_t got;
    do {
      got = read(file, input.data(), input.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      readErrno = errno;
      return false;
    }
    if (got == 0) break;
    const auto length = static_cast<std::size_t>(got);
    crc = static_cast<std::uint32_t>(crc32(crc, input.data(), static_cast<uInt>(length)));
    header.size += length;
    if (!Append(writer, input.data(), length)) return false;
  }
  header.crc = crc;
  return true;
}

// Reads the whole file into the archive deflated, in pieces on every core.
bool DeflateStream(ZipWriter& writer, ZipEntryHeader& header, int file, int level,
                   int& readErrno) {
  PiecedDeflate* deflate = StartPiecedDeflate(file, level);
  if (deflate == nullptr) return Fail(writer, ENOMEM);
  const unsigned char* bytes = nullptr;
  std::size_t length = 0;
  int next;
  while ((next = NextDeflatedStretch(*deflate, bytes, length, readErrno)) == 1 &&
         Append(writer, bytes, length)) {
  }
  header.crc = PiecedCrc(*deflate);
  header.size = PiecedLength(*deflate);
  FinishPiecedDeflate(deflate);
  if (next < 0 && readErrno == 0) return Fail(writer, ENOMEM);
  return next == 0;
}

}  // namespace

std::string ExtraField(std::uint16_t id, std::string_view data) {
  std::vector<unsigned char> head;
  AppendLittle16(head, id);
  AppendLittle16(head, static_cast<std::uint16_t>(data.size()));
  return std::string(head.begin(), head.end()) + std::string(data);
}

std::uint64_t EntryBound(std::uint64_t size) {
  // zlib's own bound for one deflate stream, above the stored size; both
  // headers with a name and extra fields of a host name's length at most.
  constexpr std::uint64_t MostHeaderBytes = 4096;
  return size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + MostHeaderBytes;
}

bool WriteEntry(ZipWriter& writer, const ZipEntryHeader& header, const unsigned char* data) {
  if (!HasRoomForEntry(writer)) return false;
  const std::uint64_t at = writer.offset;
  const std::vector<unsigned char> local = LocalHeader(header);
  if (!Append(writer, local.data(), local.size()) ||
      !Append(writer, data, static_cast<std::size_t>(header.packedSize))) {
    return false;
  }
  AddDirectoryRecord(writer, header, at);
  return true;
}

bool StreamEntry(ZipWriter& writer, ZipEntryHeader& header, int file, int level,
                 int& readErrno) {
  if (!HasRoomForEntry(writer)) return false;
  header.method = level == 0 ? 0 : DeflateMethod;
  header.flags = level == 0 ? 0 : StreamedSpeedBits(level);
  header.size = 0;
  const std::uint64_t at = writer.offset;
  const std::vector<unsigned char> placeholder = LocalHeader(header);
  if (!Append(writer, placeholder.data(), placeholder.size())) return false;
  const std::uint64_t dataStart = writer.offset;

  const bool packed = level == 0 ? StoreStream(writer, header, file, readErrno)
                                 : DeflateStream(writer, header, file, level, readErrno);
  if (!packed) return false;
  header.packedSize = writer.offset - dataStart;
  if (header.size > ZipWriterLimit) return Fail(writer, EFBIG);
  if (!Overwrite(writer, LocalHeader(header), at)) return false;
  AddDirectoryRecord(writer, header, at);
  return true;
}

bool FinishZip(ZipWriter& writer) {
  const std::uint64_t directoryStart = writer.offset;
  if (!Append(writer, writer.directory.data(), writer.directory.size())) return false;
  std::vector<unsigned char> end;
  end.reserve(EndRecordSize);
  AppendLittle32(end, EndRecordSignature);
  AppendLittle16(end, 0);  // this disk
  AppendLittle16(end, 0);  // the directory's disk
  AppendLittle16(end, writer.entries);
  AppendLittle16(end, writer.entries);
  AppendLittle32(end, static_cast<std::uint32_t>(writer.directory.size()));
  AppendLittle32(end, static_cast<std::uint32_t>(directoryStart));
  AppendLittle16(end, 0);  // comment
  return Append(writer, end.data(), end.size()) && FlushPending(writer);
}
