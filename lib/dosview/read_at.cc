// SPDX-License-Identifier: MIT
#include "dosview/read_at.h"

#include <unistd.h>

#include <cerrno>

// Fills the buffer by repeated pread calls, each asking for what is still missing, so the
// descriptor's own position does not move; a length of 0 succeeds without reading.
bool ReadAt(int descriptor, std::uint64_t offset, std::size_t length, void* bytes) {
  auto* into = static_cast<unsigned char*>(bytes);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        pread(descriptor, into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}
