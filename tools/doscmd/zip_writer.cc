// SPDX-License-Identifier: MIT
#include "doscmd/zip_writer.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "doscmd/pieced_deflate.h"
#include "dosview/full_io.h"
#include "dosview/read_at.h"
#include "dosview/zip_format.h"

namespace {

// Output gathers in pending up to 1 MiB, so that headers and small entries need no write of their
// own.
constexpr std::size_t WriteBufferSize = 1 << 20;
constexpr std::size_t ReadChunkSize = 1 << 16;
constexpr std::uint16_t MadeByDos = 0x003f;  // host 0, version 6.3, as libzip says it
constexpr std::uint16_t Utf8NameFlag = 0x0800;

// libzip marks a name as UTF-8 whenever its bytes read as UTF-8 and are
// not all ASCII; the same bytes get the same flag here.
bool ReadsAsUtf8(const std::string& name) {
  bool ascii = true;
  for (std::size_t index = 0; index < name.size(); ++index) {
    const auto byte = static_cast<unsigned char>(name[index]);
    // A control character below 0x20 goes on like a high byte and matches no lead pattern below,
    // so a name that holds one is not marked as UTF-8.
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
    // The sequence would run past the end of the name, as when its last byte is the lead 0xC3.
    if (index + following >= name.size()) return false;
    for (std::size_t next = 1; next <= following; ++next) {
      if ((static_cast<unsigned char>(name[index + next]) & 0xc0) != 0x80) return false;
    }
    index += following;
  }
  return !ascii;
}

constexpr std::uint32_t Wide32 = 0xFFFFFFFF;
constexpr std::uint16_t Zip64Version = 45;

// Any ZIP64 field asks for 4.5; otherwise deflated data needs 2.0 and stored data 1.0.
std::uint16_t VersionNeeded(const ZipEntryHeader& header, bool wideOffset) {
  if (header.wideSizes || wideOffset) return Zip64Version;
  return header.method == DeflateMethod ? 20 : 10;
}

std::uint16_t FlagsOf(const ZipEntryHeader& header) {
  return header.flags | (ReadsAsUtf8(header.name) ? Utf8NameFlag : 0);
}

void AppendLittle64(std::vector<unsigned char>& out, std::uint64_t value) {
  AppendLittle32(out, static_cast<std::uint32_t>(value));
  AppendLittle32(out, static_cast<std::uint32_t>(value >> 32));
}

// The ZIP64 field of a header: the sizes when they are wide, then the
// local header's offset when the central record needs it.
std::string Zip64Field(const ZipEntryHeader& header, bool wideOffset, std::uint64_t at) {
  if (!header.wideSizes && !wideOffset) return std::string();
  std::vector<unsigned char> data;
  if (header.wideSizes) {
    // The uncompressed size comes first here, while PutCommonFields writes the packed size first.
    AppendLittle64(data, header.size);
    AppendLittle64(data, header.packedSize);
  }
  if (wideOffset) AppendLittle64(data, at);
  return ExtraField(Zip64ExtraField,
                    std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// The fields that the local header and the central record share, from the
// version needed to the name's length.
void PutCommonFields(std::vector<unsigned char>& out, const ZipEntryHeader& header, bool wideOffset,
                     std::size_t extraLength) {
  AppendLittle16(out, VersionNeeded(header, wideOffset));
  AppendLittle16(out, FlagsOf(header));
  AppendLittle16(out, header.method);
  AppendLittle16(out, header.dosTime);
  AppendLittle16(out, header.dosDate);
  AppendLittle32(out, header.crc);
  // Both sizes are marked as soon as wideSizes is set, even if they are small, because Zip64Field
  // then writes both.
  AppendLittle32(out, header.wideSizes ? Wide32 : static_cast<std::uint32_t>(header.packedSize));
  AppendLittle32(out, header.wideSizes ? Wide32 : static_cast<std::uint32_t>(header.size));
  AppendLittle16(out, static_cast<std::uint16_t>(header.name.size()));
  AppendLittle16(out, static_cast<std::uint16_t>(extraLength));
}

// 0xFFFFFFFF itself is wide: in a 32-bit field it says that the value stands in the ZIP64 field.
bool IsWide(std::uint64_t value) {
  return value >= Wide32;
}

// The offset is not written here; it only raises the version needed, so that the local header and
// the central record state the same one. The length depends on the name, the extra fields and
// wideSizes but not on the sizes' values, which lets StreamEntry write the header twice in the
// same place.
std::vector<unsigned char> LocalHeader(const ZipEntryHeader& header, std::uint64_t at) {
  const std::string extra = Zip64Field(header, false, at) + header.extra;
  std::vector<unsigned char> out;
  out.reserve(LocalHeaderSize + header.name.size() + extra.size());
  AppendLittle32(out, LocalHeaderSignature);
  PutCommonFields(out, header, IsWide(at), extra.size());
  out.insert(out.end(), header.name.begin(), header.name.end());
  out.insert(out.end(), extra.begin(), extra.end());
  return out;
}

// Keeps the first error, since later ones may only follow from it. Append and CopyBytes do nothing
// more once it is set.
bool Fail(ZipWriter& writer, int error) {
  if (writer.failedErrno == 0) writer.failedErrno = error;
  return false;
}

bool WriteAt(ZipWriter& writer, const unsigned char* bytes, std::size_t length, std::uint64_t at) {
  const int error = WriteFullyAt(writer.descriptor, bytes, length, at);
  return error == 0 || Fail(writer, error);
}

// pending holds the last bytes before offset: with offset 5000 and 1200 bytes pending, they belong
// at 3800. The buffer is emptied even if the write fails; the error is then recorded.
bool FlushPending(ZipWriter& writer) {
  const std::uint64_t start = writer.offset - writer.pending.size();
  const bool written = WriteAt(writer, writer.pending.data(), writer.pending.size(), start);
  writer.pending.clear();
  return written;
}

bool Append(ZipWriter& writer, const unsigned char* bytes, std::size_t length) {
  if (writer.failedErrno != 0) return false;
  // With 1,000,000 bytes pending, a piece of 65,536 would pass 1,048,576, so the buffer is written
  // out first and the piece starts a new one.
  if (writer.pending.size() + length > WriteBufferSize && !FlushPending(writer)) return false;
  const std::uint64_t at = writer.offset;
  writer.offset += length;
  // Nothing is pending here: a piece this long together with any pending byte exceeds the limit
  // and has caused the flush above.
  if (length >= WriteBufferSize) return WriteAt(writer, bytes, length, at);
  writer.pending.insert(writer.pending.end(), bytes, bytes + length);
  return true;
}

// Writes over bytes already written: in the buffer while they are still there.
bool Overwrite(ZipWriter& writer, const std::vector<unsigned char>& bytes, std::uint64_t at) {
  const std::uint64_t start = writer.offset - writer.pending.size();
  // Append takes a header in one call, so it lies wholly in the buffer or wholly in the file and
  // is never split. The new bytes must be as many as the old.
  if (at >= start) {
    std::memcpy(writer.pending.data() + (at - start), bytes.data(), bytes.size());
    return true;
  }
  return WriteAt(writer, bytes.data(), bytes.size(), at);
}

// Records gather in memory, because the directory can only be written after the data of the last
// entry. Unlike the local header, this record carries the offset, in the ZIP64 field when it is
// wide.
void AddDirectoryRecord(ZipWriter& writer, const ZipEntryHeader& header, std::uint64_t at) {
  const bool wideOffset = IsWide(at);
  const std::string extra = Zip64Field(header, wideOffset, at) + header.extra;
  std::vector<unsigned char>& out = writer.directory;
  AppendLittle32(out, CentralHeaderSignature);
  AppendLittle16(out, MadeByDos);
  PutCommonFields(out, header, wideOffset, extra.size());
  AppendLittle16(out, 0);  // comment
  AppendLittle16(out, 0);  // disk
  AppendLittle16(out, 0);  // internal attributes
  AppendLittle32(out, header.attributes);
  AppendLittle32(out, wideOffset ? Wide32 : static_cast<std::uint32_t>(at));
  out.insert(out.end(), header.name.begin(), header.name.end());
  out.insert(out.end(), extra.begin(), extra.end());
  ++writer.entries;
}

// A header's extra fields must fit their 16-bit length.
bool FitsHeader(ZipWriter& writer, const ZipEntryHeader& header) {
  // Leaves room for the largest ZIP64 field, 4 bytes of id and length and three values of 8,
  // whether or not it will be needed. The caller's extra fields may thus take 65,507 bytes at
  // most.
  return header.extra.size() + 4 + 24 <= 0xFFFF || Fail(writer, EFBIG);
}

// Copies by the file system where it can (a clone on some), else through
// memory.
bool CopyThrough(ZipWriter& writer, int source, std::uint64_t from, std::uint64_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    // Both offsets are passed explicitly and worked out anew each round, so a partial copy goes on
    // where it stopped and neither file's own position matters.
    auto sourceOffset = static_cast<off64_t>(from + done);
    auto targetOffset = static_cast<off64_t>(writer.offset + done);
    const ssize_t copied = copy_file_range(source, &sourceOffset, writer.descriptor, &targetOffset,
                                           static_cast<std::size_t>(length - done), 0);
    if (copied > 0) {
      done += static_cast<std::uint64_t>(copied);
      continue;
    }
    if (copied < 0 && errno == EINTR) continue;
    // The errors listed mean that the kernel cannot copy between these two files, and memory takes
    // over; others end the copy. A result of 0 goes on to the loop below too, which starts from
    // done and repeats nothing.
    if (copied < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return Fail(writer, errno);
    }
    std::vector<unsigned char> chunk(ReadChunkSize);
    while (done < length) {
      const std::size_t wanted =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - done));
      if (!ReadAt(source, from + done, wanted, chunk.data())) return Fail(writer, EIO);
      if (!WriteAt(writer, chunk.data(), wanted, writer.offset + done)) return false;
      done += wanted;
    }
  }
  return true;
}

// Reads the whole file into the archive as it is.
bool StoreStream(ZipWriter& writer, ZipEntryHeader& header, int file, int& readErrno) {
  std::vector<unsigned char> input(ReadChunkSize);
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  for (;;) {
    const ssize_t got = ReadFully(file, input.data(), input.size());
    // A failed read goes to readErrno and not to failedErrno, so the caller can tell trouble with
    // the source file from trouble with the archive.
    if (got < 0) {
      readErrno = errno;
      return false;
    }
    if (got == 0) break;
    const auto length = static_cast<std::size_t>(got);
    crc = static_cast<std::uint32_t>(crc32(crc, input.data(), static_cast<uInt>(length)));
    // Counts up from the 0 that StreamEntry sets, so the header gets the length really read.
    header.size += length;
    if (!Append(writer, input.data(), length)) return false;
  }
  header.crc = crc;
  return true;
}

// Reads the whole file into the archive deflated, in pieces on every core.
bool DeflateStream(ZipWriter& writer, ZipEntryHeader& header, int file, int level, int& readErrno) {
  PiecedDeflate* deflate = StartPiecedDeflate(file, level);
  if (deflate == nullptr) return Fail(writer, ENOMEM);
  const unsigned char* bytes = nullptr;
  std::size_t length = 0;
  int next;
  // 1 brings a stretch to write, 0 is the end and a negative value a failure. A failed Append
  // leaves next at 1, so the last line returns false for it too.
  while ((next = NextDeflatedStretch(*deflate, bytes, length, readErrno)) == 1 &&
         Append(writer, bytes, length)) {
  }
  // Both values are taken before FinishPiecedDeflate, which ends the use of the object.
  header.crc = PiecedCrc(*deflate);
  header.size = PiecedLength(*deflate);
  FinishPiecedDeflate(deflate);
  // A failure without a read error is put down to memory. The test relies on readErrno being 0
  // when the caller passes it in.
  if (next < 0 && readErrno == 0) return Fail(writer, ENOMEM);
  return next == 0;
}

}  // namespace

// The length counts the data alone: 16 bytes of data make a field of 20. It has 16 bits, so the
// data must not exceed 65,535 bytes.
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
  // For 1 MiB this is 1,048,576 + 256 + 64 + 0 + 13 + 4096 = 1,053,005.
  return size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + MostHeaderBytes;
}

bool CopyBytes(ZipWriter& writer, int source, std::uint64_t offset, std::uint64_t length) {
  // The copy goes straight to the file at offset, so pending bytes are written first. With the
  // buffer empty, offset can then move on without upsetting where the next pending bytes start.
  if (writer.failedErrno != 0 || !FlushPending(writer)) return false;
  if (!CopyThrough(writer, source, offset, length)) return false;
  writer.offset += length;
  return true;
}

// An entry only ever moves towards the start, so its new offset fits where
// the old one stood.
void AddKeptRecord(ZipWriter& writer, const KeptEntry& entry, std::uint64_t at) {
  std::vector<unsigned char>& out = writer.directory;
  const std::size_t start = out.size();
  // The old record is taken over whole, and only the offset inside it is written over. offsetAt
  // counts from the record's start: in a directory that already has 200 bytes, an offsetAt of 42
  // means byte 242.
  out.insert(out.end(), entry.centralRecord.begin(), entry.centralRecord.end());
  std::vector<unsigned char> offset;
  if (entry.wideOffset) {
    AppendLittle64(offset, at);
  } else {
    AppendLittle32(offset, static_cast<std::uint32_t>(at));
  }
  std::copy(offset.begin(), offset.end(),
            out.begin() + static_cast<std::ptrdiff_t>(start + entry.offsetAt));
  ++writer.entries;
}

// For data already packed in memory: checksum, sizes, method and wideSizes must be final in the
// header, as nothing is corrected afterwards.
bool WriteEntry(ZipWriter& writer, const ZipEntryHeader& header, const unsigned char* data) {
  if (!FitsHeader(writer, header)) return false;
  const std::uint64_t at = writer.offset;
  const std::vector<unsigned char> local = LocalHeader(header, at);
  if (!Append(writer, local.data(), local.size()) ||
      !Append(writer, data, static_cast<std::size_t>(header.packedSize))) {
    return false;
  }
  // Recorded only after header and data were accepted, so the directory lists no entry that failed
  // halfway.
  AddDirectoryRecord(writer, header, at);
  return true;
}

// The header comes in with the expected size and leaves with the real sizes and checksum. A local
// header is written first to hold the place, then the data, then the finished header over the
// first one. After a failure the bytes appended so far stay, without a directory record.
bool StreamEntry(ZipWriter& writer, ZipEntryHeader& header, int file, int level, int& readErrno) {
  if (!FitsHeader(writer, header)) return false;
  header.method = level == 0 ? 0 : DeflateMethod;
  header.flags = level == 0 ? 0 : StreamedSpeedBits(level);
  // Decided before the data is read, because the ZIP64 field changes the header's length. A file
  // of 4,294,000,000 bytes would fit 32 bits, but its bound does not, so it gets wide sizes.
  header.wideSizes = IsWide(EntryBound(header.size));
  header.size = 0;
  const std::uint64_t at = writer.offset;
  const std::vector<unsigned char> placeholder = LocalHeader(header, at);
  if (!Append(writer, placeholder.data(), placeholder.size())) return false;
  const std::uint64_t dataStart = writer.offset;

  const bool packed = level == 0 ? StoreStream(writer, header, file, readErrno)
                                 : DeflateStream(writer, header, file, level, readErrno);
  if (!packed) return false;
  // offset counts pending bytes too, so the difference is right before anything is flushed.
  header.packedSize = writer.offset - dataStart;
  // A file that grew past what its header has room for.
  if (!header.wideSizes && (IsWide(header.size) || IsWide(header.packedSize)))
    return Fail(writer, EFBIG);
  if (!Overwrite(writer, LocalHeader(header, at), at)) return false;
  AddDirectoryRecord(writer, header, at);
  return true;
}

// Call it once, after the last entry. It writes the directory, the ZIP64 records if a value needs
// them, then the end record with the archive's comment.
bool FinishZip(ZipWriter& writer) {
  const std::uint64_t directoryStart = writer.offset;
  const std::uint64_t directorySize = writer.directory.size();
  // An empty directory passes through here as zero bytes.
  if (!Append(writer, writer.directory.data(), writer.directory.size())) return false;
  std::vector<unsigned char> end;
  const bool wide = writer.entries >= 0xFFFF || IsWide(directorySize) || IsWide(directoryStart);
  if (wide) {
    // The directory is already counted in offset, so this is where the ZIP64 record will start;
    // the locator below points to it.
    const std::uint64_t recordAt = writer.offset;
    AppendLittle32(end, Zip64EndRecordSignature);
    // The record's length leaves out its signature and the length field itself, 4 + 8 bytes.
    AppendLittle64(end, Zip64EndRecordSize - 12);
    AppendLittle16(end, MadeByDos);
    AppendLittle16(end, Zip64Version);
    AppendLittle32(end, 0);  // this disk
    AppendLittle32(end, 0);  // the directory's disk
    AppendLittle64(end, writer.entries);
    AppendLittle64(end, writer.entries);
    AppendLittle64(end, directorySize);
    AppendLittle64(end, directoryStart);
    AppendLittle32(end, Zip64LocatorSignature);
    AppendLittle32(end, 0);  // the record's disk
    AppendLittle64(end, recordAt);
    AppendLittle32(end, 1);  // disks
  }
  // 65,535 entries or more show as 0xFFFF, which sends a reader to the ZIP64 record, written from
  // that same count on.
  const auto count = static_cast<std::uint16_t>(std::min<std::uint64_t>(writer.entries, 0xFFFF));
  AppendLittle32(end, EndRecordSignature);
  AppendLittle16(end, 0);  // this disk
  AppendLittle16(end, 0);  // the directory's disk
  AppendLittle16(end, count);
  AppendLittle16(end, count);
  AppendLittle32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(directorySize, Wide32)));
  AppendLittle32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(directoryStart, Wide32)));
  AppendLittle16(end, static_cast<std::uint16_t>(writer.comment.size()));
  end.insert(end.end(), writer.comment.begin(), writer.comment.end());
  // Without this flush the last bytes, the end record among them, would stay in memory.
  return Append(writer, end.data(), end.size()) && FlushPending(writer);
}
