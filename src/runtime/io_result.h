// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUNTIME_IO_RESULT_H_
#define ZIPLARK_RUNTIME_IO_RESULT_H_

// The I/O result of the last failed file operation, pending until taken:
// taking clears it, a later failure replaces it, and text writes do nothing
// while one is pending.
int TakeIoResult();
bool IoResultPending();

// Makes a failure the pending I/O result, replacing any earlier one.
void SetIoResult(int result);

#endif  // ZIPLARK_RUNTIME_IO_RESULT_H_
