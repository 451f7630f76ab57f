// SPDX-License-Identifier: MIT
#include "runtime/job_state.h"

#include "runtime/end_run.h"

// Defines the shared run record, the search pattern and the checked access that maps slot 1 to
// array position 0.
JobState job;

Text<5> ExtPattern() {
  return Text<2>("*.") + job.ext;
}

Text<12>& FileNameTable::operator[](int index) {
  CheckRange(index, 1, MaxFiles);
  return slots_[index - 1];
}

const Text<12>& FileNameTable::operator[](int index) const {
  CheckRange(index, 1, MaxFiles);
  return slots_[index - 1];
}
