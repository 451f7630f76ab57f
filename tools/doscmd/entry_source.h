#ifndef ZIPLARK_DOSCMD_ENTRY_SOURCE_H_
#define ZIPLARK_DOSCMD_ENTRY_SOURCE_H_

#include <zip.h>

#include <cstdint>
#include <string>

#include "doscmd/byte_buffer.h"
#include "doscmd/pieced_deflate.h"

// The data of one archive entry as libzip takes it. Held data was read and
// compressed before the archive is written and goes in unchanged; streamed
// data is read from the file while the archive is written, deflated in
// pieces on every core, so that a file of any size costs little memory.
struct EntrySource {
  std::string hostPath;
  std::string shownName;           // for messages
  std::uint8_t attributes = 0;     // the DOS attribute byte
  std::string unicodePath;         // the Unicode Path field's data, if any
  std::uint16_t deflateFlags = 0;  // general-purpose bits 1 and 2 of held deflated data
  bool streamed = false;
  bool deflatesStream = false;          // streamed data is deflated as it is written
  std::uint16_t method = ZIP_CM_STORE;  // of the data handed over
  std::uint64_t size = 0;               // of the file's data
  std::uint32_t crc = 0;                // of held data
  ByteBuffer data;                      // held data, as it goes into the archive
  std::uint64_t dataLength = 0;
  std::uint64_t offset = 0;                // of the next byte handed over
  int streamLevel = 0;                     // libdeflate's, for streamed data deflated
  int descriptor = -1;                     // of a streamed file while it is read
  PiecedDeflate* deflate = nullptr;        // of streamed data while it is read
  const unsigned char* stretch = nullptr;  // of deflated bytes not yet handed over
  std::size_t stretchLeft = 0;
  bool streamEnded = false;  // the size and CRC of streamed data are known
  int readErrno = 0;         // why a streamed file could not be read, 0 while it could
  zip_error_t error{};
};

// A libzip source over the entry, which must outlive the archive's close.
// The source says the entry was made on MS-DOS with the entry's attributes.
zip_source_t* CreateEntrySource(EntrySource& entry, zip_error_t* error);

#endif  // ZIPLARK_DOSCMD_ENTRY_SOURCE_H_
