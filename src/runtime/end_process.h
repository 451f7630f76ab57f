// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUNTIME_END_PROCESS_H_
#define ZIPLARK_RUNTIME_END_PROCESS_H_

// Ends the process with the low 8 bits of code.
[[noreturn]] void EndProcess(int exitCode);

#endif  // ZIPLARK_RUNTIME_END_PROCESS_H_
