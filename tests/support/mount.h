// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_SUPPORT_MOUNT_H_
#define ZIPLARK_TESTS_SUPPORT_MOUNT_H_

#include <string>

// A tmpfs mounted on a directory for the life of the object: a small one is
// a disk that fills, a read-only one a write-protected disk. Mounting needs
// root; Mounted() says whether it worked.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::string& directory, const std::string& size);
  ~ScopedTmpfs();
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool Mounted() const { return mounted_; }
  bool MakeReadOnly();

 private:
  std::string directory_;
  bool mounted_ = false;
};

// An overlay of an upper on a lower directory, mounted on a directory for the
// life of the object (root only): a file system whose layers others may
// change beneath it. Mounted() says whether it worked.
class ScopedOverlay {
 public:
  ScopedOverlay(const std::string& lower, const std::string& upper, const std::string& work,
                const std::string& directory);
  ~ScopedOverlay();
  ScopedOverlay(const ScopedOverlay&) = delete;
  ScopedOverlay& operator=(const ScopedOverlay&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string directory_;
  bool mounted_ = false;
};

// Fills the file system that holds directory until no byte more fits.
void FillFileSystem(const std::string& directory);

#endif  // ZIPLARK_TESTS_SUPPORT_MOUNT_H_
