// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_TEXT_FILES_H_
#define ZIPLARK_DOS_TEXT_FILES_H_

#include "runtime/text_file.h"

// The text files' services are declared in dos.h; this one serves the other
// file services of this layer.

// A second open of a file variable closes the first, as DOS's runtime did;
// a failure of that close becomes the pending I/O result.
void CloseIfOpen(TextFile& file);

#endif  // ZIPLARK_DOS_TEXT_FILES_H_
