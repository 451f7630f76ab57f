// SPDX-License-Identifier: MIT
#include "doscmd/existing_archive.h"

#include <bzlib.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "doscmd/archive_layout.h"
#include "dosview/read_at.h"
#include "dosview/zip_directory.h"
#include "dosview/zip_format.h"

namespace {

// Verifies a whole archive before an update copies from it, and compares single entries with files
// on disk. The central directory is read into memory and each record becomes a StoredEntry; the
// entries are then taken in file order, so that each has a known end, and checked against their
// local headers and their own data. The order of steps is fixed: ReadCentralRecord supplies the
// offset, sizes and CRC, CheckLocalHeader derives dataOffset from them, and ReadsBack reads from
// there. One EntryReader carries the buffers and the inflate state from entry to entry.
constexpr std::uint16_t EncryptedFlag = 0x0001;
constexpr std::uint16_t DescriptorFlag = 0x0008;
constexpr std::uint32_t DescriptorSignature = 0x08074b50;
constexpr std::uint32_t Wide32 = 0xFFFFFFFF;
constexpr std::uint16_t Bzip2Method = 12;
constexpr std::size_t ChunkSize = 1 << 16;

const unsigned char* At(const std::string& bytes, std::size_t at) {
  return reinterpret_cast<const unsigned char*>(bytes.data()) + at;
}

// Where the data of the first ZIP64 field lies among the extra fields, and
// its length; false without one.
bool FindZip64Field(const std::string& bytes, std::size_t start, std::size_t length,
                    std::size_t& dataAt, std::size_t& dataLength) {
  // An extra field is a 2-byte tag, a 2-byte length and the data, so fewer than 4 bytes left over
  // at the end cannot hold one and are ignored.
  for (std::size_t position = start; position + 4 <= start + length;) {
    const std::size_t size = ReadLittle16(At(bytes, position + 2));
    // A field that claims to run past the extra area ends the search, since no later field could
    // be located.
    if (position + 4 + size > start + length) return false;
    if (ReadLittle16(At(bytes, position)) == Zip64ExtraField) {
      dataAt = position + 4;
      dataLength = size;
      return true;
    }
    position += 4 + size;
  }
  return false;
}

// The entry's fields from its central record at in the directory, the
// values marked 0xFFFFFFFF from its ZIP64 field.
bool ReadCentralRecord(const std::string& directory, std::size_t at, StoredEntry& entry,
                       std::size_t& length) {
  CentralHeader header;
  if (!ReadCentralHeader(directory, at, header) || !header.localOffsetKnown) return false;
  length = header.length;
  entry.name = header.name;
  entry.flags = ReadLittle16(At(directory, at + 8));
  entry.method = ReadLittle16(At(directory, at + 10));
  entry.dosStamp = ReadLittle32(At(directory, at + 12));
  entry.crc = ReadLittle32(At(directory, at + 16));
  entry.packedSize = ReadLittle32(At(directory, at + 20));
  entry.size = ReadLittle32(At(directory, at + 24));
  entry.kept.offset = header.localOffset;
  entry.kept.centralRecord = directory.substr(at, header.length);
  // Counted from the start of the record, not of the directory: the 32-bit local header offset
  // stands at byte 42 of a central record.
  entry.kept.offsetAt = 42;
  entry.kept.wideOffset = ReadLittle32(At(directory, at + 42)) == Wide32;
  if (entry.size != Wide32 && entry.packedSize != Wide32 && !entry.kept.wideOffset) return true;
  std::size_t dataAt = 0;
  std::size_t dataLength = 0;
  if (!FindZip64Field(directory, header.extraStart, header.extraLength, dataAt, dataLength))
    return false;
  std::size_t used = 0;
  // The ZIP64 field holds only the values whose 32-bit places are marked, in the fixed order size,
  // packed size, offset. With just the packed size marked, it is therefore read from the field's
  // first 8 bytes; changing the order of this loop would swap the two sizes.
  for (std::uint64_t* value : {&entry.size, &entry.packedSize}) {
    if (*value != Wide32) continue;
    if (used + 8 > dataLength) return false;
    *value = ReadLittle64(At(directory, dataAt + used));
    used += 8;
  }
  // The wide offset follows whichever sizes were present. If both were and the field's data begins
  // 60 bytes into the record, used is 16 and offsetAt becomes 76.
  if (entry.kept.wideOffset) entry.kept.offsetAt = dataAt + used - at;
  return true;
}

// The local header must begin where the record says, under the same name,
// and the data and any data descriptor must end before end.
PkzipEnd CheckLocalHeader(int descriptor, StoredEntry& entry, std::uint64_t end) {
  // Read in two steps, because the lengths of the name and extra fields are known only from the
  // fixed part.
  std::string local(LocalHeaderSize, '\0');
  const std::uint64_t offset = entry.kept.offset;
  if (!ReadAt(descriptor, offset, local.size(), local.data()) ||
      ReadLittle32(At(local, 0)) != LocalHeaderSignature) {
    return PkzipEnd::NotAZipFile;
  }
  const std::size_t nameLength = ReadLittle16(At(local, 26));
  const std::size_t extraLength = ReadLittle16(At(local, 28));
  local.resize(LocalHeaderSize + nameLength + extraLength);
  if (!ReadAt(descriptor, offset + LocalHeaderSize, nameLength + extraLength,
              local.data() + LocalHeaderSize) ||
      local.compare(LocalHeaderSize, nameLength, entry.name) != 0) {
    return PkzipEnd::NotAZipFile;
  }
  entry.dataOffset = offset + local.size();
  std::uint64_t dataEnd = entry.dataOffset + entry.packedSize;
  // The packed size is tested by itself first because the sum can wrap: a size of 2^64 - 1 after a
  // data offset of 100 gives a dataEnd of 99, which would pass the second test alone.
  if (entry.packedSize > end || dataEnd > end) return PkzipEnd::DamagedArchive;
  if ((entry.flags & DescriptorFlag) != 0) {
    std::size_t dataAt = 0;
    std::size_t dataLength = 0;
    // A ZIP64 field in the local header means the descriptor's two sizes take 8 bytes each instead
    // of 4, making it 20 bytes with the CRC rather than 12.
    const bool wide =
        FindZip64Field(local, LocalHeaderSize + nameLength, extraLength, dataAt, dataLength);
    unsigned char record[24];
    // Room for the longest form, 4 + 20 bytes, but cut to what lies before end, so that the next
    // entry's bytes are not taken for a descriptor.
    const std::size_t length = std::min<std::uint64_t>(sizeof record, end - dataEnd);
    if (!ReadAt(descriptor, dataEnd, length, record)) return PkzipEnd::DamagedArchive;
    // The signature is optional in the format. With it and without ZIP64, the CRC is at byte 4 and
    // 16 bytes are needed; without it, the CRC is at byte 0 and 12 are enough.
    const std::size_t signed_ = length >= 4 && ReadLittle32(record) == DescriptorSignature ? 4 : 0;
    const std::size_t needed = signed_ + (wide ? 20 : 12);
    if (needed > length || ReadLittle32(record + signed_) != entry.crc)
      return PkzipEnd::DamagedArchive;
    dataEnd += needed;
  }
  entry.kept.length = end - offset;
  return PkzipEnd::Done;
}

// What reading entries back takes, made once for all of an archive's, its
// buffers no larger than the largest entry needs: a small archive's update
// costs what a new archive does.
struct EntryReader {
  z_stream inflater{};
  // Tells both StartDecoding and the destructor whether there is an inflate state to use or
  // release.
  bool inflaterReady = false;
  bz_stream bunzipper{};
  std::vector<unsigned char> input;
  std::vector<unsigned char> output;
  // Must stay declared after input and output, whose sizes its initializer reads. It is as large
  // as the larger of them because stored data is compared from input and decoded data from output.
  std::vector<unsigned char> theirs;  // of the file compared, when one is
  EntryReader(std::uint64_t packedSize, std::uint64_t size, bool compares)
      : input(BufferSizeFor(packedSize)),
        output(BufferSizeFor(size)),
        theirs(compares ? std::max(input.size(), output.size()) : 0) {
    // Negative window bits select raw deflate data, which is how ZIP holds it, without zlib's
    // header and checksum.
    inflaterReady = inflateInit2(&inflater, -MAX_WBITS) == Z_OK;
  }
  static std::size_t BufferSizeFor(std::uint64_t length) {
    // 100 bytes give a buffer of 4096, 10000 give 10000, and a million give 65536. The lower bound
    // also leaves an empty entry a usable buffer.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(length, 4096, ChunkSize));
  }
  // Only the inflate state is released here; the bzip2 state lasts for one entry and goes in
  // EndDecoding.
  ~EntryReader() {
    if (inflaterReady) inflateEnd(&inflater);
  }
  // A copy would share the inflate state, and both destructors would release it.
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;
};

// Ended means that the compressed stream reached its own end mark, which may come before the end
// of the packed data; ReadsBack tells the two apart.
enum class Decoding { Going, Ended, Failed };

// Deflate resets the one inflater for each entry, while bzip2, which has no reset, is set up anew
// and needs EndDecoding after every successful start.
bool StartDecoding(EntryReader& reader, std::uint16_t method) {
  if (method == DeflateMethod) {
    // inflateReset leaves this count alone, and ReadsBack fetches a new entry's first bytes only
    // when no input is left.
    reader.inflater.avail_in = 0;
    return reader.inflaterReady && inflateReset(&reader.inflater) == Z_OK;
  }
  // Zeroed fields make bzip2 use its default allocator and begin with no input.
  reader.bunzipper = bz_stream{};
  return BZ2_bzDecompressInit(&reader.bunzipper, 0, 0) == BZ_OK;
}

void EndDecoding(EntryReader& reader, std::uint16_t method) {
  if (method == Bzip2Method) BZ2_bzDecompressEnd(&reader.bunzipper);
}

// Whatever is not deflate counts as bzip2 here, so stored entries must not get this far.
std::size_t InputLeft(const EntryReader& reader, std::uint16_t method) {
  return method == DeflateMethod ? reader.inflater.avail_in : reader.bunzipper.avail_in;
}

// The decoder is pointed back to the start of the buffer, so this may be called only once the
// earlier input is used up.
void GiveInput(EntryReader& reader, std::uint16_t method, std::size_t length) {
  if (method == DeflateMethod) {
    reader.inflater.next_in = reader.input.data();
    reader.inflater.avail_in = static_cast<uInt>(length);
  } else {
    reader.bunzipper.next_in = reinterpret_cast<char*>(reader.input.data());
    reader.bunzipper.avail_in = static_cast<unsigned>(length);
  }
}

// Decodes what it can into the output, made bytes of it; more says whether
// more input is still to come.
Decoding Decode(EntryReader& reader, std::uint16_t method, bool more, std::size_t& made) {
  const std::size_t room = reader.output.size();
  if (method == DeflateMethod) {
    z_stream& stream = reader.inflater;
    stream.next_out = reader.output.data();
    stream.avail_out = static_cast<uInt>(room);
    const int status = inflate(&stream, Z_NO_FLUSH);
    made = room - stream.avail_out;
    if (status == Z_STREAM_END) return Decoding::Ended;
    // Z_BUF_ERROR means that no progress was possible. That is harmless while more input is to
    // come, but afterwards it shows a stream cut short.
    return status == Z_OK || (status == Z_BUF_ERROR && more) ? Decoding::Going : Decoding::Failed;
  }
  bz_stream& stream = reader.bunzipper;
  stream.next_out = reinterpret_cast<char*>(reader.output.data());
  stream.avail_out = static_cast<unsigned>(room);
  const int status = BZ2_bzDecompress(&stream);
  made = room - stream.avail_out;
  if (status == BZ_STREAM_END) return Decoding::Ended;
  // bzip2 reports BZ_OK even when it got nowhere, so a truncated stream would loop forever if a
  // round with no output, no input left and none to come did not count as failure.
  return status == BZ_OK && (made > 0 || stream.avail_in > 0 || more) ? Decoding::Going
                                                                      : Decoding::Failed;
}

// Reads the entry's data to its end: true when it has the size and CRC-32
// the headers give, and with a file (not -1), when every byte is the
// file's and the file ends with the data.
bool ReadsBack(int descriptor, const StoredEntry& entry, int file, EntryReader& reader) {
  const std::uint16_t method = entry.method;
  const bool decoded = method != StoreMethod;
  if (decoded && !StartDecoding(reader, method)) return false;
  std::uint64_t taken = 0;
  std::uint64_t produced = 0;
  auto crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  // Takes n bytes of the entry's data.
  const auto take = [&](const unsigned char* bytes, std::size_t n) {
    // Keeps produced from passing entry.size, so the subtraction cannot wrap and data that unpacks
    // to more than its stated size stops at the first excess piece.
    if (n > entry.size - produced) return false;
    crc = static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(n)));
    const bool same = file < 0 || (ReadAt(file, produced, n, reader.theirs.data()) &&
                                   std::memcmp(bytes, reader.theirs.data(), n) == 0);
    produced += n;
    return same;
  };
  bool good = true;
  // Stored data has no end mark of its own; its length alone decides.
  bool ended = !decoded;
  while (good) {
    if ((!decoded || InputLeft(reader, method) == 0) && taken < entry.packedSize) {
      const std::size_t wanted =
          std::min<std::uint64_t>(reader.input.size(), entry.packedSize - taken);
      good = ReadAt(descriptor, entry.dataOffset + taken, wanted, reader.input.data());
      taken += wanted;
      if (!decoded) {
        good = good && take(reader.input.data(), wanted);
        continue;
      }
      GiveInput(reader, method, wanted);
    }
    // Stored data gets here only when all of it has been taken.
    if (!decoded) break;
    std::size_t made = 0;
    const Decoding decoding = Decode(reader, method, taken < entry.packedSize, made);
    good = good && decoding != Decoding::Failed && take(reader.output.data(), made);
    if (decoding == Decoding::Ended) {
      // Bytes left over after the stream's end mark make the entry fail, even if what was decoded
      // is right.
      ended = InputLeft(reader, method) == 0 && taken == entry.packedSize;
      break;
    }
  }
  if (decoded) EndDecoding(reader, method);
  unsigned char beyond;
  // Reading one byte past the data must return 0: a longer file returns 1 and an error -1, and
  // both count as a difference.
  return good && ended && produced == entry.size && crc == entry.crc &&
         (file < 0 || pread(file, &beyond, 1, static_cast<off_t>(produced)) == 0);
}

}  // namespace

PkzipEnd ReadExistingArchive(int descriptor, std::uint64_t size, ExistingArchive& archive) {
  archive.descriptor = descriptor;
  archive.entries.clear();
  PlainLayout layout;
  if (!ReadPlainLayout(descriptor, size, layout)) return PkzipEnd::NotAZipFile;
  archive.comment = layout.comment;
  // An empty archive is complete here, its comment already taken.
  if (layout.entries == 0) return PkzipEnd::Done;
  std::string directory(layout.directorySize, '\0');
  std::vector<std::string> names;
  std::vector<std::string> recordedHostNames;
  if (!ReadAt(descriptor, layout.directoryOffset, directory.size(), directory.data()) ||
      !ReadStoredNames(descriptor, names, &recordedHostNames) || names.size() != layout.entries) {
    return PkzipEnd::CannotReadArchive;
  }
  archive.entries.resize(layout.entries);
  std::size_t at = 0;
  for (std::size_t index = 0; index < archive.entries.size(); ++index) {
    StoredEntry& entry = archive.entries[index];
    std::size_t length = 0;
    if (!ReadCentralRecord(directory, at, entry, length)) return PkzipEnd::DamagedArchive;
    entry.recordedHostName = recordedHostNames[index];
    // Records follow one another without gaps, so each length leads to the next record.
    at += length;
  }
  // Each entry's bytes reach to the next local header, so that whatever
  // lies between two stays with the entry before it.
  std::vector<std::size_t> inFileOrder(archive.entries.size());
  // Indexes are sorted rather than the entries, which must stay in directory order.
  std::iota(inFileOrder.begin(), inFileOrder.end(), std::size_t{0});
  std::sort(inFileOrder.begin(), inFileOrder.end(), [&](std::size_t left, std::size_t right) {
    return archive.entries[left].kept.offset < archive.entries[right].kept.offset;
  });
  std::uint64_t largestPacked = 0;
  std::uint64_t largest = 0;
  for (const StoredEntry& entry : archive.entries) {
    largestPacked = std::max(largestPacked, entry.packedSize);
    largest = std::max(largest, entry.size);
  }
  EntryReader reader(largestPacked, largest, false);
  for (std::size_t position = 0; position < inFileOrder.size(); ++position) {
    StoredEntry& entry = archive.entries[inFileOrder[position]];
    // With local headers at 0, 500 and 900 and the directory at 1200, the ends are 500, 900 and
    // 1200.
    const std::uint64_t end = position + 1 < inFileOrder.size()
                                  ? archive.entries[inFileOrder[position + 1]].kept.offset
                                  : layout.directoryOffset;
    // Two entries that share one local header have equal offsets and sort next to each other, so
    // the first has no bytes of its own.
    if (end == entry.kept.offset) return PkzipEnd::NotAZipFile;
    // Must come before ReadsBack, which would hand any unknown method to bzip2.
    if ((entry.flags & EncryptedFlag) != 0 ||
        (entry.method != StoreMethod && entry.method != DeflateMethod &&
         entry.method != Bzip2Method)) {
      return PkzipEnd::CannotUpdateArchive;
    }
    const PkzipEnd checked = CheckLocalHeader(descriptor, entry, end);
    if (checked != PkzipEnd::Done) return checked;
    if (!ReadsBack(descriptor, entry, -1, reader)) return PkzipEnd::DamagedArchive;
  }
  return PkzipEnd::Done;
}

bool EntryHoldsFile(const ExistingArchive& archive, const StoredEntry& entry, int file) {
  // The reader is sized for this entry alone and has the extra buffer for the file's bytes.
  EntryReader reader(entry.packedSize, entry.size, true);
  return ReadsBack(archive.descriptor, entry, file, reader);
}
