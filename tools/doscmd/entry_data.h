#ifndef ZIPLARK_DOSCMD_ENTRY_DATA_H_
#define ZIPLARK_DOSCMD_ENTRY_DATA_H_

#include <cstdint>

#include "doscmd/entry_source.h"
#include "doscmd/pkzip_arguments.h"

struct libdeflate_compressor;

// How a compression option packs: libdeflate's level for data held in
// memory, zlib's for streamed data, and the general-purpose bits 1 and 2
// that tell DOS tools the speed (maximum 01, fast 10, super fast 11).
struct CompressionChoice {
  bool store = false;
  int libdeflateLevel = 0;
  int zlibLevel = 0;
  std::uint16_t deflateFlags = 0;
};

CompressionChoice CompressionChoiceFor(PkzipCompression compression);

// Reads up to length bytes of an open file into the entry, all in one
// piece, deflated when a compressor is given and that makes them smaller,
// else stored. 0, or PKZIP's exit code for the failure.
int HoldEntryData(int descriptor, std::uint64_t length, libdeflate_compressor* compressor,
                  EntrySource& entry);

// The same for data already in memory: got bytes of raw.
int PackEntryData(ByteBuffer raw, std::uint64_t got, libdeflate_compressor* compressor,
                  EntrySource& entry);

#endif  // ZIPLARK_DOSCMD_ENTRY_DATA_H_
