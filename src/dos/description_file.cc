// SPDX-License-Identifier: MIT
#include "dos/description_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "dos/file_access.h"
#include "dos/view/description_identity.h"

namespace {

// The identity handed on and the host file it was found under; empty until
// the file is written. The host name is kept so that the look after every
// child costs no directory listing.
std::string handedOn;
std::string handedOnPath;

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The host file the name leads to, when it is the held file.
bool NamesHeldFile(const TextFile& file, const std::string& hostPath) {
  struct stat held;
  struct stat named;
  return fstat(file.held, &held) == 0 && lstat(hostPath.c_str(), &named) == 0 &&
         S_ISREG(named.st_mode) && SameFile(held, named);
}

std::string HostPathOf(const TextFile& file) {
  if (!handedOnPath.empty()) return handedOnPath;
  ResolvedPath resolved;
  return ResolveFileName(file.name.View(), resolved) == 0 ? resolved.hostPath : std::string();
}

std::string PrivateNameBeside(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  const std::string directory =
      slash == std::string::npos ? std::string() : hostPath.substr(0, slash + 1);
  unsigned char random[6] = {};
  if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
    const unsigned long process = static_cast<unsigned long>(getpid());
    for (std::size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(process >> (8 * i));
  }
  std::string name = directory + "." + std::string(DescriptionFileName) + ".gone-";
  for (unsigned char byte : random) {
    name += "0123456789abcdef"[byte >> 4];
    name += "0123456789abcdef"[byte & 15];
  }
  return name;
}

}  // namespace

void HandOnDescriptionFile(const TextFile& file) {
  struct stat status;
  handedOn.clear();
  handedOnPath.clear();
  if (file.createdHere && file.held >= 0 && fstat(file.held, &status) == 0) {
    const std::string hostPath = HostPathOf(file);
    if (NamesHeldFile(file, hostPath)) {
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
         HasDescriptionIdentity(held, handedOn) && NamesHeldFile(file, HostPathOf(file));
}

// Another program may rename a file of its own over the name between any
// look at the name and the unlink, so the file is first moved aside to a
// name of the run's own (never over an existing one): what was moved is
// then known by identity, and is unlinked if it is the held file, else put
// back under its name.
void RemoveDescriptionFile(const TextFile& file) {
  if (!file.bound || !file.createdHere || file.held < 0) return;
  struct stat held;
  if (fstat(file.held, &held) != 0) return;
  if (!handedOn.empty() && !HasDescriptionIdentity(held, handedOn)) return;
  const std::string hostPath = HostPathOf(file);
  if (hostPath.empty() || !NamesHeldFile(file, hostPath)) return;
  const std::string aside = PrivateNameBeside(hostPath);
  if (renameat2(AT_FDCWD, hostPath.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
    // A file system that cannot rename without replacing has only the look
    // just taken.
    if (errno == EINVAL || errno == ENOSYS) unlink(hostPath.c_str());
    return;
  }
  struct stat moved;
  if (lstat(aside.c_str(), &moved) == 0 && SameFile(moved, held)) {
    unlink(aside.c_str());
  } else {
    renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, hostPath.c_str(), RENAME_NOREPLACE);
  }
}
