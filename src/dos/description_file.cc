// SPDX-License-Identifier: MIT
#include "dos/description_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dos/file_access.h"
#include "dos/file_aside.h"
#include "dosview/description_identity.h"

namespace {

// The identity handed on and the host file it was found under; empty until
// the file is written. The host name is kept so that the look after every
// child costs no directory listing.
std::string handedOn;
std::string handedOnPath;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The host file the name leads to, when it is the held file, whose status
// the caller has just taken.
bool NamesHeldFile(const struct stat& held, const std::string& hostPath) {
  struct stat named;
  return lstat(hostPath.c_str(), &named) == 0 && S_ISREG(named.st_mode) && SameFile(held, named);
}

std::string HostPathOf(const TextFile& file) {
  if (!handedOnPath.empty()) return handedOnPath;
  ResolvedPath resolved;
  return ResolveFileName(file.name.View(), resolved) == 0 ? resolved.hostPath : std::string();
}

}  // namespace

void HandOnDescriptionFile(const TextFile& file) {
  struct stat status;
  handedOn.clear();
  handedOnPath.clear();
  if (file.createdHere && file.held >= 0 && fstat(file.held, &status) == 0) {
    const std::string hostPath = HostPathOf(file);
    if (NamesHeldFile(status, hostPath)) {
      handedOn = DescriptionIdentityValue(status);
      handedOnPath = hostPath;
      setenv(DescriptionFileVariable, handedOn.c_str(), 1);
      return;
    }
  }
  unsetenv(DescriptionFileVariable);
}

bool OwnsDescriptionFile(const TextFile& file) {
  struct stat held;
  return !handedOn.empty() && fstat(file.held, &held) == 0 &&
         HasDescriptionIdentity(held, handedOn) && NamesHeldFile(held, HostPathOf(file));
}

// Another program may rename a file of its own over the name between any
// look at the name and the unlink, so the file is first moved aside
// (RemoveMovedAside): what was moved is then known by identity, and is
// unlinked if it is the held file, else put back under its name.
void RemoveDescriptionFile(const TextFile& file) {
  if (!file.bound || !file.createdHere || file.held < 0) return;
  struct stat held;
  if (fstat(file.held, &held) != 0) return;
  if (!handedOn.empty() && !HasDescriptionIdentity(held, handedOn)) return;
  const std::string hostPath = HostPathOf(file);
  if (hostPath.empty() || !NamesHeldFile(held, hostPath)) return;
  RemoveMovedAside(hostPath, [&held](const struct stat& moved) { return SameFile(moved, held); });
}
