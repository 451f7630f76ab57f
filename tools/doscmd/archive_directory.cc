/*
 * Reads the central directory of a ZIP archive into entries that can later be copied byte for
 * byte. The end record is searched for backwards from the end of the file, a ZIP64 end record may
 * replace its numbers, and the directory they describe is then read whole. Each central record is
 * parsed in turn and held against its local header at once, which also gives the entry's span in
 * the file. DirectoryEnd carries the bounds between these steps: the directory must end by limit,
 * and entries must lie before offset. NotZip means that the bytes disagree, ReadFailed that a read
 * did not succeed.
 */
#include "doscmd/archive_directory.h"

#include <algorithm>

namespace {

constexpr std::uint16_t Zip64ExtraId = 0x0001;
constexpr std::size_t MaxCommentLength = 0xFFFF;
constexpr std::size_t ExtraHeaderLength = 4;
// In a 32-bit size or offset, all bits set means that the real value stands in the ZIP64 extra
// field.
constexpr std::uint32_t Max32 = 0xFFFFFFFFu;
constexpr std::uint16_t Max16 = 0xFFFFu;

// What the end records say of the central directory.
struct DirectoryEnd {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;  // where the end records begin
  std::string comment;
};

// The ZIP64 end record that a locator just before the end record points at.
DirectoryRead ReadZip64End(ArchiveFile& archive, DirectoryEnd& end) {
  // No room for a locator, or no locator signature, means an ordinary archive: Done then leaves
  // the numbers of the plain end record in place.
  if (end.limit < Zip64LocatorLength) return DirectoryRead::Done;
  unsigned char locator[Zip64LocatorLength];
  if (!ReadFromArchive(archive, end.limit - Zip64LocatorLength, locator, sizeof locator))
    return DirectoryRead::ReadFailed;
  if (LoadLittleEndian32(locator) != Zip64LocatorSignature) return DirectoryRead::Done;
  const std::uint64_t position = LoadLittleEndian64(locator + 8);
  // The record must lie wholly before the locator. The comparison before the subtraction keeps it
  // from wrapping: with the locator at 1000 and a record of 56 bytes, position can be 944 at most.
  if (LoadLittleEndian32(locator + 4) != 0 || LoadLittleEndian32(locator + 16) > 1 ||
      position > end.limit - Zip64LocatorLength ||
      end.limit - Zip64LocatorLength - position < Zip64EndLength) {
    return DirectoryRead::NotZip;
  }
  unsigned char record[Zip64EndLength];
  if (!ReadFromArchive(archive, position, record, sizeof record)) return DirectoryRead::ReadFailed;
  const std::uint64_t onDisk = LoadLittleEndian64(record + 24);
  end.count = LoadLittleEndian64(record + 32);
  end.size = LoadLittleEndian64(record + 40);
  end.offset = LoadLittleEndian64(record + 48);
  // The directory must now end before this record instead of the plain end record. The values are
  // stored ahead of the signature check, so they count only when Done is returned.
  end.limit = position;
  if (LoadLittleEndian32(record) != Zip64EndSignature || LoadLittleEndian32(record + 16) != 0 ||
      LoadLittleEndian32(record + 20) != 0 || onDisk != end.count) {
    return DirectoryRead::NotZip;
  }
  return DirectoryRead::Done;
}

// The end record is the last one whose comment reaches exactly to the end
// of the file.
DirectoryRead ReadDirectoryEnd(ArchiveFile& archive, std::uint64_t fileSize, DirectoryEnd& end) {
  if (fileSize < EndLength) return DirectoryRead::NotZip;
  // The longest possible comment fits in this tail, so a single read covers every place where the
  // end record can begin.
  const std::size_t tailLength =
      static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, EndLength + MaxCommentLength));
  std::vector<unsigned char> tail(tailLength);
  if (!ReadFromArchive(archive, fileSize - tailLength, tail.data(), tailLength))
    return DirectoryRead::ReadFailed;
  // The search starts at the last place where a record fits and moves back. In a tail of 100 bytes
  // with a record of 22, it starts at 78, and a record with a 10-byte comment matches at 68, as 68
  // + 22 + 10 = 100. A signature whose comment length does not add up is passed over.
  std::size_t position = tailLength - EndLength;
  for (;;) {
    const unsigned char* record = tail.data() + position;
    if (LoadLittleEndian32(record) == EndSignature &&
        position + EndLength + LoadLittleEndian16(record + 20) == tailLength) {
      break;
    }
    if (position == 0) return DirectoryRead::NotZip;
    --position;
  }
  const unsigned char* record = tail.data() + position;
  const std::uint16_t onDisk = LoadLittleEndian16(record + 8);
  end.count = LoadLittleEndian16(record + 10);
  end.size = LoadLittleEndian32(record + 12);
  end.offset = LoadLittleEndian32(record + 16);
  end.comment.assign(reinterpret_cast<const char*>(record + EndLength),
                     LoadLittleEndian16(record + 20));
  end.limit = fileSize - tailLength + position;
  // An archive split over several disks is refused: both disk numbers must be 0, and this disk
  // must hold all the entries.
  if (LoadLittleEndian16(record + 4) != 0 || LoadLittleEndian16(record + 6) != 0 ||
      onDisk != end.count) {
    return DirectoryRead::NotZip;
  }
  const DirectoryRead zip64 = ReadZip64End(archive, end);
  if (zip64 != DirectoryRead::Done) return zip64;
  // Compared by subtraction, because offset + size could wrap with 64-bit values. This also bounds
  // size by the file's length, on which the allocation in ReadArchiveDirectory depends.
  if (end.offset > end.limit || end.size > end.limit - end.offset) return DirectoryRead::NotZip;
  return DirectoryRead::Done;
}

// Takes the ZIP64 field out of the extra fields, its values into the sizes
// and offset that stand saturated. False for extra fields that overrun.
bool TakeExtraFields(std::string_view extra, ZipEntryRecord& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(extra.data());
  std::size_t position = 0;
  while (position + ExtraHeaderLength <= extra.size()) {
    const std::uint16_t id = LoadLittleEndian16(bytes + position);
    const std::size_t length = LoadLittleEndian16(bytes + position + 2);
    const std::size_t next = position + ExtraHeaderLength + length;
    if (next > extra.size()) return false;
    // Other fields are kept whole, header included and in their order.
    if (id != Zip64ExtraId) {
      record.extra.append(extra.substr(position, next - position));
      position = next;
      continue;
    }
    std::size_t field = position + ExtraHeaderLength;
    // The field holds values only for the saturated members, in this order. If size and
    // localOffset are saturated but compressedSize is not, the first 8 bytes go to size and the
    // next 8 to localOffset.
    for (std::uint64_t* value : {&record.size, &record.compressedSize, &record.localOffset}) {
      if (*value != Max32) continue;
      if (field + 8 > next) return false;
      *value = LoadLittleEndian64(bytes + field);
      field += 8;
    }
    position = next;
  }
  // Bytes too few for another field are padding, kept as they are.
  record.extra.append(extra.substr(position));
  return true;
}

// One central directory record at position; position moves behind it.
bool ParseCentralHeader(const std::vector<unsigned char>& directory, std::size_t& position,
                        ZipEntryRecord& record) {
  // The subtraction cannot wrap: position only advances by lengths already found to fit.
  if (directory.size() - position < CentralHeaderLength) return false;
  const unsigned char* header = directory.data() + position;
  const std::size_t nameLength = LoadLittleEndian16(header + 28);
  const std::size_t extraLength = LoadLittleEndian16(header + 30);
  const std::size_t commentLength = LoadLittleEndian16(header + 32);
  const std::uint16_t disk = LoadLittleEndian16(header + 34);
  const std::size_t length = CentralHeaderLength + nameLength + extraLength + commentLength;
  // Disk number 0xFFFF is accepted beside 0, since ZIP64 uses it to say that the number stands
  // elsewhere.
  if (LoadLittleEndian32(header) != CentralHeaderSignature || (disk != 0 && disk != Max16) ||
      directory.size() - position < length) {
    return false;
  }
  record.versionMadeBy = LoadLittleEndian16(header + 4);
  record.versionNeeded = LoadLittleEndian16(header + 6);
  record.flags = LoadLittleEndian16(header + 8);
  record.method = LoadLittleEndian16(header + 10);
  record.dosTime = LoadLittleEndian16(header + 12);
  record.dosDate = LoadLittleEndian16(header + 14);
  record.crc = LoadLittleEndian32(header + 16);
  record.compressedSize = LoadLittleEndian32(header + 20);
  record.size = LoadLittleEndian32(header + 24);
  record.internalAttributes = LoadLittleEndian16(header + 36);
  record.externalAttributes = LoadLittleEndian32(header + 38);
  record.localOffset = LoadLittleEndian32(header + 42);
  const char* text = reinterpret_cast<const char*>(header + CentralHeaderLength);
  record.name.assign(text, nameLength);
  record.comment.assign(text + nameLength + extraLength, commentLength);
  // Name, extra fields and comment follow the fixed part in this order; length covers all of them,
  // so position lands on the next record.
  position += length;
  return TakeExtraFields(std::string_view(text + nameLength, extraLength), record);
}

// Checks the entry's local header against its record and measures what
// belongs to the entry: header, data and a data descriptor if it has one.
DirectoryRead MeasureEntry(ArchiveFile& archive, const DirectoryEnd& end, ArchivedEntry& entry) {
  const ZipEntryRecord& record = entry.record;
  const std::uint64_t limit = end.offset;
  // Entries must lie before the central directory, so its offset is the limit here, not the end of
  // the file.
  if (record.localOffset > limit || limit - record.localOffset < LocalHeaderLength)
    return DirectoryRead::NotZip;
  std::vector<unsigned char> header(LocalHeaderLength + record.name.size());
  // Near the directory the read is cut short at the limit. The fixed part is still complete, so
  // the fields below can be loaded, and the shortened header is refused afterwards.
  const std::size_t readable = static_cast<std::size_t>(
      std::min<std::uint64_t>(header.size(), limit - record.localOffset));
  if (!ReadFromArchive(archive, record.localOffset, header.data(), readable))
    return DirectoryRead::ReadFailed;
  // The extra length is taken from the local header, as it may differ from the one in the central
  // record.
  const std::uint64_t nameLength = LoadLittleEndian16(header.data() + 26);
  const std::uint64_t extraLength = LoadLittleEndian16(header.data() + 28);
  if (LoadLittleEndian32(header.data()) != LocalHeaderSignature ||
      LoadLittleEndian16(header.data() + 8) != record.method || nameLength != record.name.size() ||
      readable != header.size() ||
      !std::equal(record.name.begin(), record.name.end(), header.begin() + LocalHeaderLength)) {
    return DirectoryRead::NotZip;
  }
  const std::uint64_t headerLength = LocalHeaderLength + nameLength + extraLength;
  if (limit - record.localOffset < headerLength ||
      limit - record.localOffset - headerLength < record.compressedSize) {
    return DirectoryRead::NotZip;
  }
  entry.spanLength = headerLength + record.compressedSize;
  if ((record.flags & ZipDataDescriptorFlag) == 0) return DirectoryRead::Done;

  // The descriptor: an optional signature, the CRC-32 and both sizes, of 8
  // bytes each in a ZIP64 entry.
  const std::uint64_t descriptorAt = record.localOffset + entry.spanLength;
  // The sizes in the record already hold their ZIP64 values. A saturated compressed size in the
  // local header marks a ZIP64 entry too, even if the real sizes are small.
  const bool zip64 = record.size >= Max32 || record.compressedSize >= Max32 ||
                     LoadLittleEndian32(header.data() + 18) == Max32;
  // CRC-32 and two sizes take 4 + 8 + 8 = 20 bytes, or 4 + 4 + 4 = 12. With a signature and a span
  // of 135 so far, a plain entry ends up with 135 + 12 + 4 = 151.
  std::uint64_t descriptorLength = zip64 ? 20 : 12;
  unsigned char signature[4];
  if (limit - descriptorAt >= sizeof signature) {
    if (!ReadFromArchive(archive, descriptorAt, signature, sizeof signature))
      return DirectoryRead::ReadFailed;
    if (LoadLittleEndian32(signature) == DataDescriptorSignature) descriptorLength += 4;
  }
  // The span never reaches into the central directory.
  entry.spanLength += std::min(descriptorLength, limit - descriptorAt);
  return DirectoryRead::Done;
}

}  // namespace

DirectoryRead ReadArchiveDirectory(ArchiveFile& archive, ArchiveDirectory& directory) {
  directory = ArchiveDirectory();
  const auto fileSize = static_cast<std::uint64_t>(archive.existing.st_size);
  if (fileSize == 0) return DirectoryRead::Done;
  DirectoryEnd end;
  const DirectoryRead found = ReadDirectoryEnd(archive, fileSize, end);
  if (found != DirectoryRead::Done) return found;
  // Every record takes at least its fixed part: a count beyond that is a lie.
  if (end.count > end.size / CentralHeaderLength) return DirectoryRead::NotZip;

  // Both allocations are bounded by the file: size was checked against limit, and count against
  // size.
  std::vector<unsigned char> records(static_cast<std::size_t>(end.size));
  if (!ReadFromArchive(archive, end.offset, records.data(), records.size()))
    return DirectoryRead::ReadFailed;
  directory.entries.resize(static_cast<std::size_t>(end.count));
  std::size_t position = 0;
  // Parsing comes first, because MeasureEntry needs the offset and sizes with their ZIP64 values
  // filled in. On a failure the entries so far stay in directory, so its content counts only after
  // Done.
  for (ArchivedEntry& entry : directory.entries) {
    if (!ParseCentralHeader(records, position, entry.record)) return DirectoryRead::NotZip;
    const DirectoryRead measured = MeasureEntry(archive, end, entry);
    if (measured != DirectoryRead::Done) return measured;
  }
  directory.comment = std::move(end.comment);
  return DirectoryRead::Done;
}
