// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUN_RUN_SEQUENCE_H_
#define ZIPLARK_RUN_RUN_SEQUENCE_H_

// The whole run, stage after stage; ends the process.
[[noreturn]] void RunSequence();

// The closing line: both time stamps over the progress line.
void WriteSummary();

#endif  // ZIPLARK_RUN_RUN_SEQUENCE_H_
