// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_EXISTING_ARCHIVE_H_
#define ZIPLARK_DOSCMD_EXISTING_ARCHIVE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "doscmd/pkzip_result.h"
#include "doscmd/zip_writer.h"

// One entry of an archive that stands, as its central record and its local
// header say, with the bytes that an update copies to keep it.
struct StoredEntry {
  std::string name;              // as stored, code page 437 or UTF-8
  std::string recordedHostName;  // of its Unicode Path field; empty without one
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dosStamp = 0;  // date in the high half, time in the low
  std::uint32_t crc = 0;
  std::uint64_t packedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t dataOffset = 0;  // of its packed data in the file
  KeptEntry kept;                // its bytes from the local header to the next entry
};

// The entries in the order of the central directory, which an update keeps.
struct ExistingArchive {
  int descriptor = -1;  // not owned
  std::vector<StoredEntry> entries;
  std::string comment;
};

// Reads the archive in the open file, size bytes, that has the plain layout
// (archive_layout.h): every entry's headers must agree, its data descriptor
// lie before the next entry, and its data read back with the size and the
// CRC-32 its headers give. Done, NotAZipFile for entries that overlap or
// whose local headers do not stand where the records say or under their
// names, DamagedArchive for data that does not read back, or
// CannotUpdateArchive for encrypted entries and methods other than store,
// deflate and bzip2.
PkzipEnd ReadExistingArchive(int descriptor, std::uint64_t size, ExistingArchive& archive);

// True when the entry's data is the file's, open at its start, byte for
// byte, to the file's end.
bool EntryHoldsFile(const ExistingArchive& archive, const StoredEntry& entry, int file);

#endif  // ZIPLARK_DOSCMD_EXISTING_ARCHIVE_H_
