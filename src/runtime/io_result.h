// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUNTIME_IO_RESULT_H_
#define ZIPLARK_RUNTIME_IO_RESULT_H_

// Makes a failure the pending I/O result, replacing any earlier one.
void SetIoResult(int result);

#endif  // ZIPLARK_RUNTIME_IO_RESULT_H_
