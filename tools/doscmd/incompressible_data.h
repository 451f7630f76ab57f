// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_INCOMPRESSIBLE_DATA_H_
#define ZIPLARK_DOSCMD_INCOMPRESSIBLE_DATA_H_

#include <cstddef>

// True when deflate could make the bytes smaller by no more than a trifle,
// so that a deflate pass whose output would be thrown away is spared. One
// cheap look at every byte; the same bytes get the same answer anywhere.
//
// The data goes in blocks of 16 KiB, the last one taking the rest (up to
// 32 KiB), and every block must pass: no Huffman code of its bytes could
// save more than 96 bytes of it (a bound from the chi-square distance of
// its byte counts from flat ones), and the repeats of 4 bytes or more within
// deflate's reach of 32 KiB that the scan finds cover at most 16 bytes of
// it. Data shorter than one block never passes. Worst case: deflate might
// have saved some 112 bytes a block (0.7 %), more only where the byte counts
// change within a block while staying flat over it, or where repeats hide
// from the scan, which remembers one position per hash of 4 bytes (a repeat
// escapes it only when every one of its positions was overwritten since).
bool LooksIncompressible(const unsigned char* bytes, std::size_t length);

#endif  // ZIPLARK_DOSCMD_INCOMPRESSIBLE_DATA_H_
