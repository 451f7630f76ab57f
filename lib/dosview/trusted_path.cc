// SPDX-License-Identifier: MIT
#include "dosview/trusted_path.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Checks the owner and mode of directory and then of each longer path below it: for "a/b" these
// are directory, directory/a and directory/a/b. The first that fails, or cannot be looked up, ends
// the check with false.
bool IsTrusted(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && (status.st_uid == 0 || status.st_uid == getuid()) &&
         (status.st_mode & S_IWOTH) == 0;
}

}  // namespace

bool IsTrustedBelow(const std::string& directory, std::string_view relative) {
  if (!IsTrusted(directory)) return false;
  std::string path = directory;
  for (std::size_t start = 0; start < relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    path += '/';
    path += relative.substr(start, end - start);
    if (!IsTrusted(path)) return false;
    start = end + 1;
  }
  return true;
}
