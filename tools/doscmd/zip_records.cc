/*
 * Builds the records of a ZIP archive at the end of a string, and stores and loads little-endian
 * numbers in raw bytes. A writer appends a local header before each entry's data, then one central
 * header per entry, then the end records. Values too large for their field are replaced there by
 * all ones and written in full to a ZIP64 field or record.
 */
#include "doscmd/zip_records.h"

namespace {

constexpr std::uint16_t Zip64ExtraId = 0x0001;
constexpr std::uint16_t Zip64Version = 45;
constexpr std::uint32_t Max32 = 0xFFFFFFFFu;
constexpr std::uint16_t Max16 = 0xFFFFu;

// Shifts and masks give the low byte first whatever the host's byte order: 0x4b50 becomes 50 4b.
void Append16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void Append32(std::string& out, std::uint32_t value) {
  Append16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  Append16(out, static_cast<std::uint16_t>(value >> 16));
}

void Append64(std::string& out, std::uint64_t value) {
  Append32(out, static_cast<std::uint32_t>(value & Max32));
  Append32(out, static_cast<std::uint32_t>(value >> 32));
}

// 0xFFFFFFFF itself counts as too large, since in the field it means "see ZIP64".
// AppendCentralHeader tests with the same >=, so the mark and the ZIP64 value appear together.
std::uint32_t Field32(std::uint64_t value) {
  return value >= Max32 ? Max32 : static_cast<std::uint32_t>(value);
}

std::uint16_t NeededVersion(const ZipEntryRecord& entry, bool zip64) {
  return zip64 && entry.versionNeeded < Zip64Version ? Zip64Version : entry.versionNeeded;
}

}  // namespace

// Without zip64Sizes a size too large for 32 bits is only marked and its value written nowhere, so
// the caller must ask for the field in time.
LocalSizeFields AppendLocalHeader(std::string& out, const ZipEntryRecord& entry, bool zip64Sizes) {
  LocalSizeFields fields;
  const std::size_t start = out.size();
  Append32(out, LocalHeaderSignature);
  Append16(out, NeededVersion(entry, zip64Sizes));
  Append16(out, entry.flags);
  Append16(out, entry.method);
  Append16(out, entry.dosTime);
  Append16(out, entry.dosDate);
  Append32(out, entry.crc);
  Append32(out, zip64Sizes ? Max32 : Field32(entry.compressedSize));
  Append32(out, zip64Sizes ? Max32 : Field32(entry.size));
  Append16(out, static_cast<std::uint16_t>(entry.name.size()));
  // The 20 are the ZIP64 field's id and length, 2 bytes each, and two sizes of 8.
  Append16(out, static_cast<std::uint16_t>(entry.extra.size() + (zip64Sizes ? 20 : 0)));
  out += entry.name;
  if (zip64Sizes) {
    Append16(out, Zip64ExtraId);
    Append16(out, 16);
    // Counted from the header's start, not the string's: a name of 8 bytes gives 30 + 8 + 4 = 42.
    fields.zip64Sizes = out.size() - start;
    // The uncompressed size comes first here, the reverse of the 32-bit fields above.
    Append64(out, entry.size);
    Append64(out, entry.compressedSize);
  }
  out += entry.extra;
  return fields;
}

// The ZIP64 field holds only the values that overflow, in this fixed order; a reader tells which
// are there from the marked 32-bit fields. An entry of 100 bytes at offset 5,000,000,000 gets a
// field of 4 + 8 bytes with the offset alone.
void AppendCentralHeader(std::string& out, const ZipEntryRecord& entry) {
  std::string zip64;
  if (entry.size >= Max32) Append64(zip64, entry.size);
  if (entry.compressedSize >= Max32) Append64(zip64, entry.compressedSize);
  if (entry.localOffset >= Max32) Append64(zip64, entry.localOffset);
  std::string extra;
  if (!zip64.empty()) {
    Append16(extra, Zip64ExtraId);
    Append16(extra, static_cast<std::uint16_t>(zip64.size()));
    extra += zip64;
  }
  extra += entry.extra;

  Append32(out, CentralHeaderSignature);
  Append16(out, entry.versionMadeBy);
  Append16(out, NeededVersion(entry, !zip64.empty()));
  Append16(out, entry.flags);
  Append16(out, entry.method);
  Append16(out, entry.dosTime);
  Append16(out, entry.dosDate);
  Append32(out, entry.crc);
  Append32(out, Field32(entry.compressedSize));
  Append32(out, Field32(entry.size));
  Append16(out, static_cast<std::uint16_t>(entry.name.size()));
  Append16(out, static_cast<std::uint16_t>(extra.size()));
  Append16(out, static_cast<std::uint16_t>(entry.comment.size()));
  Append16(out, 0);  // disk number
  Append16(out, entry.internalAttributes);
  Append32(out, entry.externalAttributes);
  Append32(out, Field32(entry.localOffset));
  out += entry.name;
  out += extra;
  out += entry.comment;
}

void AppendEndRecords(std::string& out, std::uint64_t count, std::uint64_t offset,
                      std::uint64_t size, std::string_view comment) {
  if (count >= Max16 || offset >= Max32 || size >= Max32) {
    // The ZIP64 record is taken to follow the directory directly, so nothing may be written
    // between them.
    const std::uint64_t zip64End = offset + size;
    Append32(out, Zip64EndSignature);
    // The length leaves out the signature and itself, 4 + 8 bytes: 56 - 12 = 44.
    Append64(out, Zip64EndLength - 12);
    Append16(out, Zip64Version);
    Append16(out, Zip64Version);
    Append32(out, 0);  // this disk
    Append32(out, 0);  // the directory's disk
    Append64(out, count);
    Append64(out, count);
    Append64(out, size);
    Append64(out, offset);
    Append32(out, Zip64LocatorSignature);
    Append32(out, 0);
    Append64(out, zip64End);
    Append32(out, 1);  // disks in all
  }
  Append32(out, EndSignature);
  Append16(out, 0);
  Append16(out, 0);
  // With 70,000 entries this says 65,535, and the ZIP64 record has the true count.
  Append16(out, count >= Max16 ? Max16 : static_cast<std::uint16_t>(count));
  Append16(out, count >= Max16 ? Max16 : static_cast<std::uint16_t>(count));
  Append32(out, Field32(size));
  Append32(out, Field32(offset));
  Append16(out, static_cast<std::uint16_t>(comment.size()));
  out += comment;
}

void StoreLittleEndian16(unsigned char* at, std::uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void StoreLittleEndian32(unsigned char* at, std::uint32_t value) {
  StoreLittleEndian16(at, static_cast<std::uint16_t>(value & 0xFFFF));
  StoreLittleEndian16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

void StoreLittleEndian64(unsigned char* at, std::uint64_t value) {
  StoreLittleEndian32(at, static_cast<std::uint32_t>(value & Max32));
  StoreLittleEndian32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint16_t LoadLittleEndian16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t LoadLittleEndian32(const unsigned char* at) {
  // The upper half is widened before the shift; as a promoted int it could run into the sign bit.
  return LoadLittleEndian16(at) | (static_cast<std::uint32_t>(LoadLittleEndian16(at + 2)) << 16);
}

std::uint64_t LoadLittleEndian64(const unsigned char* at) {
  // Shifting a 32-bit value by 32 is undefined, hence the cast first.
  return LoadLittleEndian32(at) | (static_cast<std::uint64_t>(LoadLittleEndian32(at + 4)) << 32);
}
