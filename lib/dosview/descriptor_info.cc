// SPDX-License-Identifier: MIT
#include "dosview/descriptor_info.h"

#include <fcntl.h>
#include <unistd.h>

bool ReadDescriptorInfo(int descriptor, std::string& text) {
  const std::string path = "/proc/self/fdinfo/" + std::to_string(descriptor);
  const int info = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  char buffer[4096];
  // One read only: text past 4096 bytes is cut off.
  const ssize_t got = read(info, buffer, sizeof buffer);
  close(info);
  if (got <= 0) return false;
  text.assign(buffer, static_cast<std::size_t>(got));
  return true;
}

int AboveShellDescriptors(int descriptor) {
  if (descriptor < 0) return descriptor;
  // F_DUPFD picks the lowest free number from 10 up and leaves close-on-exec clear on the copy, so
  // started programs inherit it. The original is closed only once the copy exists.
  const int moved = fcntl(descriptor, F_DUPFD, 10);
  if (moved < 0) return descriptor;
  close(descriptor);
  return moved;
}
