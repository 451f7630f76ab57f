// SPDX-License-Identifier: MIT
#include "dos/run_outlook.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/file_access.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"

// Predicts outcomes by resolving DOS names to host paths and inspecting what is there with stat
// calls, access and one small read. Nothing is cached between calls, so an answer holds only for
// the moment it is given. DescriptionFileError follows the checks CreateTextFile makes before it
// rewrites an existing file, and has to change along with them.
std::string HostPathFor(std::string_view dosPath) {
  ResolvedPath resolved;
  int result = ResolveDosPath(dosPath, resolved);
  // Not found with a path filled in is a free name whose place is known, so it counts as an
  // answer.
  if ((result == 0 || result == DosFileNotFound) && !resolved.hostPath.empty()) {
    return resolved.hostPath;
  }
  // A name the view does not show (a dangling link), or one in a directory
  // that is missing, lies in its directory under the name's own bytes.
  std::string directory;
  std::string name;
  SplitDosPath(dosPath, directory, name);
  if (directory.empty()) return name;
  ResolvedPath resolvedDirectory;
  result = ResolveDosPath(directory, resolvedDirectory);
  if ((result != 0 && result != DosFileNotFound) || resolvedDirectory.hostPath.empty()) {
    return std::string(dosPath);
  }
  return JoinHostPath(resolvedDirectory.hostPath, name);
}

int DirectoryError(std::string_view dosDirectory) {
  std::string hostDirectory = ".";
  if (!dosDirectory.empty()) {
    ResolvedPath resolved;
    if (ResolveDosPath(dosDirectory, resolved) != 0) return DosPathNotFound;
    hostDirectory = resolved.hostPath;
  }
  struct stat status;
  if (stat(hostDirectory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return DosPathNotFound;
  }
  // Making an entry needs both write and search permission on the directory.
  return access(hostDirectory.c_str(), W_OK | X_OK) == 0 ? 0 : DosAccessDenied;
}

bool IsTakenByOtherThanAFile(std::string_view dosPath) {
  ResolvedPath resolved;
  struct stat status;
  int result = ResolveDosPath(dosPath, resolved);
  return result == DosAccessDenied ||
         (result == 0 && lstat(resolved.hostPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode));
}

bool EntryExists(const std::string& hostPath) {
  struct stat status;
  return lstat(hostPath.c_str(), &status) == 0;
}

int DescriptionFileError(bool (*isLeftByARun)(std::string_view content)) {
  // Equal to the limit in file_creation.cc; if the two differ, the prediction no longer matches
  // the real run.
  constexpr std::size_t TakeOverLimit = 4096;
  ResolvedPath resolved;
  int result = ResolveFileName("FILE_ID.DIZ", resolved);
  if (result == DosFileNotFound && !resolved.exists) return 0;
  if (result != 0) return DosAccessDenied;
  struct stat status;
  if (lstat(resolved.hostPath.c_str(), &status) != 0) return 0;
  if (S_ISLNK(status.st_mode)) return DosFileExists;
  if (S_ISDIR(status.st_mode) || IsReadOnly(resolved.hostPath, status.st_mode)) {
    return DosAccessDenied;
  }
  // A second hard link rules the file out, as in LockAsOnlyName, because rewriting it would change
  // the other name's content too.
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return DosFileExists;
  int descriptor = open(resolved.hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) return DosFileExists;
  // The extra byte reveals an oversized file: 4096 bytes read pass, 4097 are refused.
  std::string content(TakeOverLimit + 1, '\0');
  ssize_t got = pread(descriptor, content.data(), content.size(), 0);
  close(descriptor);
  if (got < 0 || static_cast<std::size_t>(got) > TakeOverLimit) return DosFileExists;
  content.resize(static_cast<std::size_t>(got));
  return isLeftByARun(content) ? 0 : DosFileExists;
}

std::vector<OutlookFile> CurrentFiles() {
  std::vector<DosEntry> entries;
  std::vector<OutlookFile> files;
  // A failed listing looks the same to the caller as an empty directory.
  if (ListDosDirectory(".", entries) != 0) return files;
  for (const DosEntry& entry : entries) {
    if ((entry.attributes & DirectoryAttribute) == 0)
      files.push_back({entry.hostName, entry.dosName});
  }
  return files;
}
