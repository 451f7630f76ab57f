// SPDX-License-Identifier: MIT
#include <cstdint>

#include "filelist/file_list.h"
#include "runtime/end_run.h"
#include "runtime/job_state.h"

namespace {

// Sorts the name table in place with a quicksort that keeps its pending parts in memory from
// HeapAllocate instead of on the call stack. SortNames sizes that memory by job.count, and
// SortSlots pops a part, partitions it and goes on with the left piece until nothing is pending.
// Exchanges pass through job.work, so whatever that field held is lost.
void ExchangeSlots(FileNameTable& names, int a, int b) {
  job.work = names[a];
  names[a] = names[b];
  names[b] = job.work;
}

}  // namespace

void SortNames() {
  // A part takes 4 bytes, so a full table of 3000 names asks for 12,000 of the heap's 32,768.
  auto* stack =
      static_cast<SortPart*>(HeapAllocate(job.count * static_cast<int>(sizeof(SortPart))));
  SortSlots(job.fileNames, job.count, stack);
}

// Quicksort without recursion: Hoare's partition around the middle slot,
// the right parts set aside on the stack.
void SortSlots(FileNameTable& names, std::int16_t count, SortPart* stack) {
  std::uint16_t s = 1;
  stack[s - 1] = {1, static_cast<std::uint16_t>(count)};
  while (s != 0) {
    std::uint16_t left = stack[s - 1].left;
    std::uint16_t right = stack[s - 1].right;
    --s;
    while (left < right) {
      std::uint16_t i = left;
      std::uint16_t j = right;
      std::uint16_t middle = static_cast<std::uint16_t>((left + right) / 2);
      // The pivot is a copy because an exchange can move another name into the middle slot while
      // the partition still compares against it.
      Text<80> pivot(names[middle]);
      while (i <= j) {
        while (names[i] < pivot) ++i;
        while (pivot < names[j]) --j;
        // Equal names are exchanged too, which moves both indexes and so keeps the loop going.
        // With C A B the pivot is A: slots 1 and 2 change places, giving A C B with i = 2 and j =
        // 1.
        if (i <= j) {
          ExchangeSlots(names, i, j);
          ++i;
          --j;
        }
      }
      // Only a right part of two or more slots is set aside. In the example above that is {2, 3}.
      if (i < right) {
        ++s;
        stack[s - 1] = {i, right};
      }
      // The left part is handled at once by the inner loop, without a trip over the stack.
      right = j;
    }
  }
}
