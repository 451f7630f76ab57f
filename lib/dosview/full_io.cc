// SPDX-License-Identifier: MIT
#include "dosview/full_io.h"

#include <unistd.h>

#include <cerrno>

namespace {

// At offset, or where the descriptor stands when offset is null.
int WriteAll(int descriptor, const void* bytes, std::size_t length, const std::uint64_t* offset) {
  // The void pointer becomes a byte pointer so that done can be added to it as a count of bytes.
  const auto* from = static_cast<const unsigned char*>(bytes);
  std::size_t done = 0;
  while (done < length) {
    // Each call asks only for what is left: once 300 of 1000 bytes are out, the next starts at
    // byte 300 and asks for 700. write moves the descriptor's position on by itself, while pwrite
    // does not, so done is added to the offset.
    const ssize_t written = offset == nullptr ? write(descriptor, from + done, length - done)
                                              : pwrite(descriptor, from + done, length - done,
                                                       static_cast<off_t>(*offset + done));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    // A write that takes nothing sets no errno, and trying again could loop forever.
    if (written == 0) return ENOSPC;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

int WriteFully(int descriptor, const void* bytes, std::size_t length) {
  return WriteAll(descriptor, bytes, length, nullptr);
}

int WriteFullyAt(int descriptor, const void* bytes, std::size_t length, std::uint64_t offset) {
  return WriteAll(descriptor, bytes, length, &offset);
}

ssize_t ReadFully(int descriptor, void* bytes, std::size_t length) {
  auto* into = static_cast<unsigned char*>(bytes);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got = read(descriptor, into + done, length - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // The end of the file is no failure: the shorter count tells the caller.
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}
