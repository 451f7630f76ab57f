// SPDX-License-Identifier: MIT
#include "zip_read_back/zip_read_back.h"

#include <vector>

// Reads entry after entry into one reused buffer and drops the bytes, stopping at the first that
// fails to open or read.
bool EntriesReadBack(zip_t* archive, zip_int64_t skipped) {
  std::vector<char> chunk(1 << 16);
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < entries; ++index) {
    if (index == skipped) continue;
    zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (entry == nullptr) return false;
    zip_int64_t got;
    while ((got = zip_fread(entry, chunk.data(), chunk.size())) > 0) {
    }
    zip_fclose(entry);
    // zip_fread gives 0 at the entry's end and a negative count on failure.
    if (got < 0) return false;
  }
  return true;
}
