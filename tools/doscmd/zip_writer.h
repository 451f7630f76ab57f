// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_ZIP_WRITER_H_
#define ZIPLARK_DOSCMD_ZIP_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An archive written front to back into an open, empty file: the entries
// kept from an archive that stood, copied byte for byte, then each new
// entry's local header and data, then the central directory and its end
// records. New entries are laid out as libzip lays out PKZIP's: made by
// MS-DOS, no data descriptors, the sizes and CRC in the local header, an
// entry's extra fields the same in both of its headers, and ZIP64 fields
// only where a size or an offset needs them. ZIP64 end records follow the
// central directory when the count of entries, its size or its offset do.
struct ZipWriter {
  int descriptor = -1;
  std::uint64_t offset = 0;              // where the next byte goes
  std::vector<unsigned char> pending;    // written bytes not yet handed to the system
  std::vector<unsigned char> directory;  // the central directory so far
  std::uint64_t entries = 0;
  std::string comment;  // the archive's comment, for the end record
  int failedErrno = 0;  // of the first write that failed; EFBIG past the format's limits
};

// The methods of the entries PKZIP writes and updates.
constexpr std::uint16_t StoreMethod = 0;
constexpr std::uint16_t DeflateMethod = 8;

// What the headers say of one entry.
struct ZipEntryHeader {
  std::string name;          // the DOS name, code page 437
  std::uint16_t flags = 0;   // general-purpose bits
  std::uint16_t method = 0;  // 0 stored, 8 deflated
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t packedSize = 0;
  std::uint64_t size = 0;
  std::uint8_t attributes = 0;  // the DOS attribute byte
  std::string extra;            // the extra fields, each with its id and length
  bool wideSizes = false;       // the sizes stand in ZIP64 fields
};

// One extra field: its id, the length of its data, the data.
std::string ExtraField(std::uint16_t id, std::string_view data);

// The worst case of one entry's bytes in the archive, headers included,
// for a file of that size.
std::uint64_t EntryBound(std::uint64_t size);

// An entry of the archive that stood: length bytes from offset in it, its
// local header, data and data descriptor, copied as they are; its central
// record as it was but for the local header's new offset, which stands at
// offsetAt in it, in 8 bytes when wideOffset.
struct KeptEntry {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::string centralRecord;
  std::size_t offsetAt = 0;
  bool wideOffset = false;
};
// Copies length bytes from offset of the open file source to where the
// next byte goes: the bytes of one kept entry or of several in a row.
bool CopyBytes(ZipWriter& writer, int source, std::uint64_t offset, std::uint64_t length);
// Adds the entry's central record, with its local header now at.
void AddKeptRecord(ZipWriter& writer, const KeptEntry& entry, std::uint64_t at);

// Entries whose data is in memory, packed as the header says.
bool WriteEntry(ZipWriter& writer, const ZipEntryHeader& header, const unsigned char* data);

// An entry read from an open file to its end, stored or deflated in pieces
// at libdeflate's level (0 stores) as it is written; the header's sizes,
// CRC and speed bits are filled in. Its sizes go in ZIP64 fields when the
// header's size, the file's size when it was opened, could need them.
// False with readErrno set when the file failed, with the writer's
// failedErrno when the archive did.
bool StreamEntry(ZipWriter& writer, ZipEntryHeader& header, int file, int level, int& readErrno);

// The central directory and the end records, and every byte handed to the
// system.
bool FinishZip(ZipWriter& writer);

#endif  // ZIPLARK_DOSCMD_ZIP_WRITER_H_
