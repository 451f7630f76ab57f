// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_DOS_OUTPUT_H_
#define ZIPLARK_DOSCMD_DOS_OUTPUT_H_

#include <string_view>

// What the internal commands print: code page 437 text, shown on the host as
// UTF-8, each line ended by carriage return and line feed as DOS programs do.
void WriteOutputLine(std::string_view cp437Text);

#endif  // ZIPLARK_DOSCMD_DOS_OUTPUT_H_
