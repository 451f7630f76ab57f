// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_ENTRY_SOURCE_H_
#define ZIPLARK_DOSCMD_ENTRY_SOURCE_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "doscmd/byte_buffer.h"
#include "doscmd/zip_writer.h"

// The data of one new archive entry. Held data was read and compressed
// before the archive is written and goes in unchanged; streamed data is
// read from the file while the archive is written, deflated then in pieces
// on every core, so that a file of any size costs little memory.
struct EntrySource {
  std::string hostPath;
  std::string shownName;           // for messages
  std::uint8_t attributes = 0;     // the DOS attribute byte
  std::string unicodePath;         // the Unicode Path field's data, if any
  std::uint16_t deflateFlags = 0;  // general-purpose bits 1 and 2 of held deflated data
  bool streamed = false;
  bool deflatesStream = false;         // streamed data is deflated as it is written
  std::uint16_t method = StoreMethod;  // of held data
  std::uint64_t size = 0;              // of the file's data
  std::uint32_t crc = 0;               // of held data
  ByteBuffer data;                     // held data, as it goes into the archive
  std::uint64_t dataLength = 0;
  int streamLevel = 0;  // libdeflate's, for streamed data deflated
  int readErrno = 0;    // why a streamed file could not be read, 0 while it could
  // A streamed file that replaces an entry of the same bytes, kept open
  // since they were compared, so that what is written is what was compared.
  int descriptor = -1;
  // The file checked, which a streamed one let go must be when opened again.
  dev_t device = 0;
  ino_t inode = 0;
};

#endif  // ZIPLARK_DOSCMD_ENTRY_SOURCE_H_
