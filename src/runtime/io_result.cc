// SPDX-License-Identifier: MIT
#include "runtime/io_result.h"

namespace {
// One integer holds the pending I/O result, where zero means none and taking resets it.
int pendingResult = 0;
}

void SetIoResult(int result) {
  pendingResult = result;
}

int TakeIoResult() {
  int result = pendingResult;
  pendingResult = 0;
  return result;
}

bool IoResultPending() {
  return pendingResult != 0;
}
