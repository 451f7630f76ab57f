#ifndef ZIPLARK_DOSCMD_ZIP_RECORDS_H_
#define ZIPLARK_DOSCMD_ZIP_RECORDS_H_

#include <cstdint>
#include <string>
#include <string_view>

// The records of a ZIP archive as PKWARE's APPNOTE lays them out: a local
// header before each entry's data, the central directory after all of them,
// and the end records. Sizes and offsets that do not fit 32 bits (or a count
// that does not fit 16) go to the ZIP64 fields.

constexpr std::uint16_t ZipStored = 0;
constexpr std::uint16_t ZipDeflated = 8;
constexpr std::uint16_t ZipDataDescriptorFlag = 0x0008;

constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t DataDescriptorSignature = 0x08074b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;

constexpr std::size_t LocalHeaderLength = 30;
constexpr std::size_t CentralHeaderLength = 46;
constexpr std::size_t EndLength = 22;
constexpr std::size_t Zip64EndLength = 56;
constexpr std::size_t Zip64LocatorLength = 20;

// One entry as the central directory describes it.
struct ZipEntryRecord {
  std::uint16_t versionMadeBy = 0;
  std::uint16_t versionNeeded = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = ZipStored;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localOffset = 0;
  std::uint16_t internalAttributes = 0;
  std::uint32_t externalAttributes = 0;
  std::string name;     // the raw bytes
  std::string extra;    // every extra field but ZIP64's, which is made anew
  std::string comment;
};

// Where the ZIP64 sizes of a local header lie, for filling them in later.
struct LocalSizeFields {
  std::size_t crc = 14;           // from the header's start
  std::size_t sizes = 18;         // compressed, then uncompressed: 4 bytes each
  std::size_t zip64Sizes = 0;     // 8 bytes each, 0 when the header has none
};

// A local header for an entry; with zip64Sizes its sizes go to a ZIP64 field
// (the sizes of a streamed entry are known only when its data is written).
LocalSizeFields AppendLocalHeader(std::string& out, const ZipEntryRecord& entry, bool zip64Sizes);
void AppendCentralHeader(std::string& out, const ZipEntryRecord& entry);
// The end records for a directory of count entries at offset, of size bytes.
void AppendEndRecords(std::string& out, std::uint64_t count, std::uint64_t offset,
                      std::uint64_t size, std::string_view comment);

void StoreLittleEndian16(unsigned char* at, std::uint16_t value);
void StoreLittleEndian32(unsigned char* at, std::uint32_t value);
void StoreLittleEndian64(unsigned char* at, std::uint64_t value);
std::uint16_t LoadLittleEndian16(const unsigned char* at);
std::uint32_t LoadLittleEndian32(const unsigned char* at);
std::uint64_t LoadLittleEndian64(const unsigned char* at);

#endif  // ZIPLARK_DOSCMD_ZIP_RECORDS_H_
