// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_FILELIST_FILE_LIST_H_
#define ZIPLARK_FILELIST_FILE_LIST_H_

// Lists the current directory's files matching "*." + ext into
// job.fileNames (at most MaxFiles); none: the setup error screen.
void ScanFiles();
// The same listing alone: 0, or the first search's DOS error number.
int ListFiles();

#include <cstdint>

#include "runtime/job_state.h"

// Sorts slots 1 to job.count into ascending byte order, with a work stack
// taken from the heap.
void SortNames();

// One part of the table still to be sorted.
struct SortPart {
  std::uint16_t left;
  std::uint16_t right;
};
// The sort itself, on slots 1 to count, with a stack of count parts.
void SortSlots(FileNameTable& names, std::int16_t count, SortPart* stack);

#endif  // ZIPLARK_FILELIST_FILE_LIST_H_
