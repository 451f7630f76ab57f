#ifndef ZIPLARK_DOSCMD_ENTRY_SOURCE_H_
#define ZIPLARK_DOSCMD_ENTRY_SOURCE_H_

#include <cstdint>
#include <string>

#include "doscmd/byte_buffer.h"
#include "doscmd/zip_records.h"

// The data of one new archive entry. Held data was read and compressed
// before the archive is written and goes in unchanged; streamed data is read
// from the file and deflated while the archive is written, so that a file of
// any size costs little memory.
struct EntrySource {
  std::string hostPath;
  std::string dosName;             // the entry's name
  std::string shownName;           // for messages
  std::uint8_t attributes = 0;     // the DOS attribute byte
  std::uint16_t dosTime = 0;       // the file's time of last change
  std::uint16_t dosDate = 0;
  std::uint16_t deflateFlags = 0;  // general-purpose bits 1 and 2 of deflated data
  int zlibLevel = 0;               // for streamed data, 0 to store it
  bool streamed = false;
  std::uint16_t method = ZipStored;  // of held data
  std::uint64_t size = 0;            // of the file's data
  std::uint32_t crc = 0;             // of held data
  ByteBuffer data;                   // held data, as it goes into the archive
  std::uint64_t dataLength = 0;
  int readErrno = 0;  // why a streamed file could not be read, 0 while it could
};

#endif  // ZIPLARK_DOSCMD_ENTRY_SOURCE_H_
