#ifndef ZIPLARK_DOSCMD_ZIP_WRITER_H_
#define ZIPLARK_DOSCMD_ZIP_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A new archive written front to back into an open, empty file: each
// entry's local header and data, then the central directory and its end
// record. The layout is the one libzip gives PKZIP's entries, byte for
// byte: made by MS-DOS, no data descriptors, the sizes and CRC in the local
// header, an entry's extra fields the same in both of its headers. Archives
// stay below 4 GiB and 65,535 entries; larger ones are libzip's.
struct ZipWriter {
  int descriptor = -1;
  std::uint64_t offset = 0;             // where the next byte goes
  std::vector<unsigned char> pending;   // written bytes not yet handed to the system
  std::vector<unsigned char> directory; // the central directory so far
  std::uint16_t entries = 0;
  int failedErrno = 0;  // of the first write that failed; EFBIG past the format's limits
};

// What the headers say of one entry.
struct ZipEntryHeader {
  std::string name;            // the DOS name, code page 437
  std::uint16_t flags = 0;     // general-purpose bits
  std::uint16_t method = 0;    // 0 stored, 8 deflated
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  std::uint32_t crc = 0;
  std::uint64_t packedSize = 0;
  std::uint64_t size = 0;
  std::uint8_t attributes = 0;  // the DOS attribute byte
  std::string extra;            // the extra fields, each with its id and length
};

// One extra field: its id, the length of its data, the data.
std::string ExtraField(std::uint16_t id, std::string_view data);

// The worst case of one entry's bytes in the archive, headers included,
// for a file of that size.
std::uint64_t EntryBound(std::uint64_t size);
// Archives up to this size are written here.
constexpr std::uint64_t ZipWriterLimit = 0xFFFFFFFFu;

// Entries whose data is in memory, packed as the header says.
bool WriteEntry(ZipWriter& writer, const ZipEntryHeader& header, const unsigned char* data);

// An entry read from an open file to its end, stored or deflated in pieces
// at libdeflate's level (0 stores) as it is written; the header's sizes,
// CRC and speed bits are filled in. False with readErrno set when the file
// failed, with the writer's failedErrno when the archive did.
bool StreamEntry(ZipWriter& writer, ZipEntryHeader& header, int file, int level,
                 int& readErrno);

// The central directory and the end record, and every byte handed to the
// system.
bool FinishZip(ZipWriter& writer);

#endif  // ZIPLARK_DOSCMD_ZIP_WRITER_H_
