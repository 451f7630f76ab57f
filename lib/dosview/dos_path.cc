// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "dosview/code_page.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"
#include "dosview/dos_names_internal.h"

namespace {

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A host directory path made of segments, ".." taken back lexically as DOS
// does; a relative path climbs above its start with "..".
struct HostPath {
  bool absolute = false;
  std::vector<std::string> segments;
};

std::string HostPathText(const HostPath& path) {
  std::string text = path.absolute ? "/" : ".";
  for (const std::string& segment : path.segments) text = JoinHostPath(text, segment);
  return text;
}

void StepUp(HostPath& path) {
  if (!path.segments.empty() && path.segments.back() != "..") {
    path.segments.pop_back();
  } else if (!path.absolute) {
    path.segments.emplace_back("..");
  }
}

// Where a DOS path starts: at the root after a drive or a separator, else in
// the current directory. The drive is taken off the path.
HostPath PathStart(std::string_view& dosPath) {
  HostPath path;
  if (dosPath.size() >= 2 && IsDriveLetter(dosPath[0]) && dosPath[1] == ':') {
    path.absolute = true;
    dosPath.remove_prefix(2);
  } else if (!dosPath.empty() && IsSeparator(dosPath[0])) {
    path.absolute = true;
  }
  return path;
}

std::vector<std::string_view> PathComponents(std::string_view dosPath) {
  std::vector<std::string_view> components;
  while (!dosPath.empty()) {
    const auto end = std::find_if(dosPath.begin(), dosPath.end(), IsSeparator);
    const std::size_t length = static_cast<std::size_t>(end - dosPath.begin());
    if (length > 0) components.push_back(dosPath.substr(0, length));
    dosPath.remove_prefix(std::min(length + 1, dosPath.size()));
  }
  return components;
}

// Goes down into the directory that a component on the way names.
int StepDown(const std::string& directory, std::string_view component, HostPath& path) {
  std::string hostName;
  mode_t mode = 0;
  const int found = FindEntry(directory, component, hostName, mode);
  if (found == DosFileNotFound || (found == 0 && !S_ISDIR(mode))) return DosPathNotFound;
  if (found != 0) return found;
  path.segments.push_back(hostName);
  return 0;
}

int ResolveLastComponent(const std::string& directory, std::string_view component,
                         ResolvedPath& resolved) {
  std::string hostName;
  mode_t mode = 0;
  const int found = FindEntry(directory, component, hostName, mode);
  if (found != 0 && found != DosFileNotFound) return found;
  resolved.hostDirectory = directory;
  if (found == 0) {
    resolved.hostPath = JoinHostPath(directory, hostName);
    resolved.exists = true;
    return 0;
  }
  // The name as spelled may still be taken by an entry the view hides
  // (a FIFO, a device, a dangling link); nothing may be created there.
  resolved.hostPath = JoinHostPath(directory, Utf8FromCodePage437(component));
  struct stat status;
  if (lstat(resolved.hostPath.c_str(), &status) == 0) {
    resolved.hostPath.clear();
    return DosAccessDenied;
  }
  return DosFileNotFound;
}

// A path that ends in a directory: a drive, a separator, "." or "..".
int ResolveDirectoryEnd(const HostPath& path, ResolvedPath& resolved) {
  resolved.hostPath = HostPathText(path);
  resolved.hostDirectory = resolved.hostPath;
  struct stat status;
  if (stat(resolved.hostPath.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    resolved.hostPath.clear();
    resolved.hostDirectory.clear();
    return DosPathNotFound;
  }
  resolved.exists = true;
  return 0;
}

}  // namespace

int ResolveDosPath(std::string_view dosPath, ResolvedPath& resolved) {
  resolved = ResolvedPath();
  HostPath path = PathStart(dosPath);
  const std::vector<std::string_view> components = PathComponents(dosPath);
  for (std::size_t index = 0; index < components.size(); ++index) {
    const std::string_view component = components[index];
    const bool last = index + 1 == components.size();
    if (component == ".") continue;
    if (component == "..") {
      StepUp(path);
      continue;
    }
    const std::string directory = HostPathText(path);
    // A wildcard names no file outside a search, and no host name holds a
    // zero byte.
    if (HasWildcard(component) || component.find('\0') != std::string_view::npos) {
      if (!last) return DosPathNotFound;
      resolved.hostDirectory = directory;
      return DosFileNotFound;
    }
    if (last) return ResolveLastComponent(directory, component, resolved);
    const int stepped = StepDown(directory, component, path);
    if (stepped != 0) return stepped;
  }
  return ResolveDirectoryEnd(path, resolved);
}

void SplitDosPath(std::string_view dosPath, std::string& directory, std::string& name) {
  const std::size_t split = dosPath.find_last_of("\\/:");
  const std::size_t nameStart = split == std::string_view::npos ? 0 : split + 1;
  directory.assign(dosPath.substr(0, nameStart));
  name.assign(dosPath.substr(nameStart));
}

std::string JoinHostPath(const std::string& directory, std::string_view name) {
  if (directory == ".") return std::string(name);
  if (!directory.empty() && directory.back() == '/') return directory + std::string(name);
  return directory + "/" + std::string(name);
}
