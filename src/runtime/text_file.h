// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUNTIME_TEXT_FILE_H_
#define ZIPLARK_RUNTIME_TEXT_FILE_H_

#include <cstddef>

#include "runtime/text.h"

// A text file variable: bound to a DOS name, then opened for writing or
// reading. Writes are buffered until the close, as DOS text files were.
struct TextFile {
  Text<79> name;
  bool bound = false;
  int descriptor = -1;
  bool writing = false;
  // True when this run created the file, so only then may it be removed.
  bool createdHere = false;
  // The locked descriptor that keeps a file created here known by identity
  // until the process ends; -1 when none is kept.
  int held = -1;
  char buffer[256] = {};
  std::size_t buffered = 0;
};

#endif  // ZIPLARK_RUNTIME_TEXT_FILE_H_
