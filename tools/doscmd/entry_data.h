// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_ENTRY_DATA_H_
#define ZIPLARK_DOSCMD_ENTRY_DATA_H_

#include <cstdint>
#include <string>

#include "doscmd/entry_source.h"
#include "doscmd/file_search.h"
#include "doscmd/pkzip_arguments.h"

struct libdeflate_compressor;
struct stat;

// Reads up to length bytes of an open file into the entry, all in one
// piece, deflated when a compressor is given and that makes them smaller,
// else stored. 0, or PKZIP's exit code for the failure.
int HoldEntryData(int descriptor, std::uint64_t length, libdeflate_compressor* compressor,
                  EntrySource& entry);

// The same for data already in memory: got bytes of raw.
int PackEntryData(ByteBuffer raw, std::uint64_t got, libdeflate_compressor* compressor,
                  EntrySource& entry);

// What one PKZIP run holds in memory: files below PiecedDataThreshold are
// read whole and deflated by libdeflate in one piece, as long as all data
// held so far stays within HeldDataLimit; the rest is streamed while the
// archive is written, deflated in pieces on every core. The bound leaves
// room for the workers' memory beside what is held.
constexpr std::uint64_t HeldDataLimit = std::uint64_t{4} << 20;
struct HeldData {
  std::uint64_t bytes = 0;
  libdeflate_compressor* compressor = nullptr;  // made for the first file deflated
};

// Opens a file to pack and reads its status; -1 when it cannot be opened,
// or is a FILE_ID.DIZ other than the starting run's own.
int OpenFoundFile(const FoundFile& file, struct stat& status);

// Makes the entry of a found file, open with length bytes, its data held
// or to be streamed; 0, or PKZIP's exit code for the failure.
int PrepareEntry(HeldData& held, const FoundFile& file, int descriptor, std::uint64_t length,
                 const CompressionChoice& choice, EntrySource& entry);

// How the entry was packed, as PKZIP's "Adding:" line shows it.
std::string PackingReport(const EntrySource& entry);

#endif  // ZIPLARK_DOSCMD_ENTRY_DATA_H_
