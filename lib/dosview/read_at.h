// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_READ_AT_H_
#define ZIPLARK_DOSVIEW_READ_AT_H_

#include <cstddef>
#include <cstdint>

// Reads exactly length bytes at offset into bytes, through interrupted and
// short reads; false when the file ends before them or a read fails.
bool ReadAt(int descriptor, std::uint64_t offset, std::size_t length, void* bytes);

#endif  // ZIPLARK_DOSVIEW_READ_AT_H_
