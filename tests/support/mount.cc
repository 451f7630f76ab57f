// SPDX-License-Identifier: MIT
#include "support/mount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

// Mounts file systems in constructors and detaches them in destructors, and can fill one up. A
// refused mount is only recorded in mounted_, and the destructors and MakeReadOnly then do
// nothing, so the directory stays as it was.
ScopedTmpfs::ScopedTmpfs(const std::string& directory, const std::string& size)
    : directory_(directory) {
  std::string options = "size=" + size;
  mounted_ = mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

ScopedTmpfs::~ScopedTmpfs() {
  if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
}

bool ScopedTmpfs::MakeReadOnly() {
  return mounted_ &&
         mount("tmpfs", directory_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

ScopedOverlay::ScopedOverlay(const std::string& lower, const std::string& upper,
                             const std::string& work, const std::string& directory)
    : directory_(directory) {
  const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
  mounted_ = mount("overlay", directory.c_str(), "overlay", 0, options.c_str()) == 0;
}

ScopedOverlay::~ScopedOverlay() {
  if (mounted_) umount2(directory_.c_str(), MNT_DETACH);
}

void FillFileSystem(const std::string& directory) {
  int filler = open((directory + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  static const char block[4096] = {};
  // Whole blocks go quickly; once one no longer gets through, single bytes use up what is left,
  // until write fails or takes nothing.
  while (write(filler, block, sizeof block) > 0) {
  }
  while (write(filler, block, 1) > 0) {
  }
  close(filler);
}
