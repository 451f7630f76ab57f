// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_FUZZ_FUZZ_SCRATCH_H_
#define ZIPLARK_FUZZ_FUZZ_SCRATCH_H_

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"

// A fuzz target's own directory under TMPDIR, made its current directory
// and removed with everything in it at the exit.
inline std::string& ScratchDirectory() {
  static std::string directory;
  return directory;
}

// The callback's result steers the walk: nftw goes on after 0, while a failed remove() gives a
// nonzero value and ends it there.
inline int RemoveScratchEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

inline void RemoveScratch() {
  // FTW_DEPTH visits a directory after its contents, so it is empty when remove() reaches it.
  // FTW_PHYS does not follow symbolic links, so a link goes and its target stays.
  if (!ScratchDirectory().empty())
    nftw(ScratchDirectory().c_str(), RemoveScratchEntry, 16, FTW_DEPTH | FTW_PHYS);
}

inline void EnterScratchDirectory(std::string_view prefix) {
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary != nullptr && *temporary ? temporary : "/tmp") + "/" +
                        std::string(prefix) + "-XXXXXX";
  REQUIRE(mkdtemp(pattern.data()) != nullptr);
  ScratchDirectory() = pattern;
  // The call just above has already constructed the static string, so at exit it is destroyed only
  // after RemoveScratch has read it.
  std::atexit(RemoveScratch);
  REQUIRE(chdir(pattern.c_str()) == 0);
}

inline void WriteWhole(std::string_view name, std::string_view content) {
  const std::string path(name);
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  REQUIRE(descriptor >= 0);
  REQUIRE(write(descriptor, content.data(), content.size()) ==
          static_cast<ssize_t>(content.size()));
  close(descriptor);
}

#endif  // ZIPLARK_FUZZ_FUZZ_SCRATCH_H_
