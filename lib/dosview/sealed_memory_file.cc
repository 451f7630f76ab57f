// SPDX-License-Identifier: MIT
#include "dosview/sealed_memory_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "dosview/descriptor_info.h"
#include "dosview/full_io.h"

namespace {

// A counter's seal keeps the mapping made before it writable, and no other.
int SealsOf(MemorySeal seal) {
  // F_SEAL_SEAL refuses seals added later, so the set stays exactly this one, as the comparison in
  // IsSealedMemoryFile needs.
  return F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW |
         (seal == MemorySeal::Whole ? F_SEAL_WRITE : F_SEAL_FUTURE_WRITE);
}

}  // namespace

int SealedMemoryFile(const char* name, std::string_view content) {
  // Without MFD_ALLOW_SEALING a memory file accepts no seals at all.
  const int memory = AboveShellDescriptors(memfd_create(name, MFD_ALLOW_SEALING));
  if (memory < 0) return -1;
  // The content goes in before the seals, since F_SEAL_WRITE would refuse this write too.
  if (WriteFully(memory, content.data(), content.size()) == 0 &&
      fcntl(memory, F_ADD_SEALS, SealsOf(MemorySeal::Whole)) == 0) {
    return memory;
  }
  close(memory);
  return -1;
}

std::uint64_t* CounterMemoryFile(const char* name, int& descriptor) {
  descriptor = AboveShellDescriptors(memfd_create(name, MFD_ALLOW_SEALING));
  if (descriptor < 0) return nullptr;
  void* mapping = MAP_FAILED;
  // The size is set before F_SEAL_GROW forbids it, and the bytes this adds are zero, which starts
  // the counter at 0.
  if (ftruncate(descriptor, sizeof(std::uint64_t)) == 0) {
    mapping =
        mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  }
  // The mapping has to exist by now: after F_SEAL_FUTURE_WRITE no new writable shared one can be
  // made.
  if (mapping != MAP_FAILED && fcntl(descriptor, F_ADD_SEALS, SealsOf(MemorySeal::Counter)) == 0) {
    return static_cast<std::uint64_t*>(mapping);
  }
  if (mapping != MAP_FAILED) munmap(mapping, sizeof(std::uint64_t));
  close(descriptor);
  descriptor = -1;
  return nullptr;
}

bool IsSealedMemoryFile(int descriptor, MemorySeal seal) {
  // A descriptor that knows no seals gives -1, which equals neither set.
  return fcntl(descriptor, F_GET_SEALS) == SealsOf(seal);
}

bool ReadHandedOnMemoryFile(const char* variable, std::string& content) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return false;
  const char* end = value + std::strlen(value);
  int descriptor = -1;
  const auto parsed = std::from_chars(value, end, descriptor);
  // The whole value must be one number from 0 up: "12" passes, but "12x", "-1" and an empty value
  // do not.
  if (parsed.ec != std::errc{} || parsed.ptr != end || descriptor < 0) return false;
  if (!IsSealedMemoryFile(descriptor, MemorySeal::Whole)) return false;
  struct stat status;
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return false;
  // The seals checked above forbid shrinking and growing, so this size still holds when the bytes
  // are read.
  content.assign(static_cast<std::size_t>(status.st_size), '\0');
  // pread leaves alone the file position, which is shared by the processes that inherited the
  // descriptor.
  return pread(descriptor, content.data(), content.size(), 0) ==
         static_cast<ssize_t>(content.size());
}
