// SPDX-License-Identifier: MIT
#include "doscmd/dos_output.h"

#include <cstdio>
#include <string>

#include "dosview/code_page.h"

void WriteOutputLine(std::string_view cp437Text) {
  std::string line = Utf8FromCodePage437(cp437Text);
  // The line end is added after the conversion, so its two bytes reach stdout unconverted.
  line += "\r\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}
