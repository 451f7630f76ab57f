// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_DESCRIPTION_FILE_H_
#define ZIPLARK_DOS_DESCRIPTION_FILE_H_

#include "runtime/text_file.h"

// The run's FILE_ID.DIZ is known by the identity of the file it created
// (the descriptor CreateTextFile keeps), never by its name alone.

// Once the file is written and closed: hands its identity on to every
// program the run starts, so the archiver packs this file and no other.
// A file not created here hands on nothing, and no identity a run above
// this one handed on goes further.
void HandOnDescriptionFile(const TextFile& file);

// Whether the name still leads to the file handed on, unchanged since.
bool OwnsDescriptionFile(const TextFile& file);

// Removes the file created here, and only that: not a file put under its
// name meanwhile, nor one rewritten since it was handed on. Lets no break
// take effect, so that it runs to its end whatever arrives.
void RemoveDescriptionFile(const TextFile& file);

#endif  // ZIPLARK_DOS_DESCRIPTION_FILE_H_
