// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_FULL_IO_H_
#define ZIPLARK_DOSVIEW_FULL_IO_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Writes all length bytes, through interrupted and short writes: 0 once
// they are written, else the errno of the write that failed, or ENOSPC for
// one that took nothing.
int WriteFully(int descriptor, const void* bytes, std::size_t length);
int WriteFullyAt(int descriptor, const void* bytes, std::size_t length, std::uint64_t offset);

// Reads until length bytes are in or the file ends, through interrupted and
// short reads: the count read, or -1 with errno set by the read that failed.
ssize_t ReadFully(int descriptor, void* bytes, std::size_t length);

#endif  // ZIPLARK_DOSVIEW_FULL_IO_H_
