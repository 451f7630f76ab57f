// SPDX-License-Identifier: MIT
// The floor of one small file's archive: what no way of archiving it safely
// can skip. For each archive named, its bytes are read first; then, timed:
// a new unnamed inode in DIRECTORY, the same bytes written, the file and
// the directory flushed once it has its name, the whole file read back,
// and the name removed, the directory flushed again (where the source's
// delete stands). Prints the seconds of all and the count.
//
//   file_floor DIRECTORY ARCHIVE...

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool ReadWhole(const char* path, std::vector<unsigned char>& bytes) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char buffer[1 << 16];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
    bytes.insert(bytes.end(), buffer, buffer + got);
  std::fclose(file);
  return true;
}

bool WriteAll(int descriptor, const std::vector<unsigned char>& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

bool ReadBack(int directory, const char* name, std::size_t size) {
  const int descriptor = openat(directory, name, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  std::vector<unsigned char> buffer(size + 1);
  std::size_t got = 0;
  for (ssize_t count; (count = read(descriptor, buffer.data() + got, buffer.size() - got)) > 0;)
    got += static_cast<std::size_t>(count);
  close(descriptor);
  return got == size;
}

bool PlaceAndRemove(int directory, const std::vector<unsigned char>& bytes) {
  const int descriptor = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const bool placed =
      WriteAll(descriptor, bytes) && fsync(descriptor) == 0 &&
      linkat(AT_FDCWD, link.c_str(), directory, "FLOOR.ZIP", AT_SYMLINK_FOLLOW) == 0;
  close(descriptor);
  return placed && fsync(directory) == 0 && ReadBack(directory, "FLOOR.ZIP", bytes.size()) &&
         unlinkat(directory, "FLOOR.ZIP", 0) == 0 && fsync(directory) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: file_floor DIRECTORY ARCHIVE...\n");
    return 2;
  }
  std::vector<std::vector<unsigned char>> archives(static_cast<std::size_t>(argc - 2));
  for (std::size_t index = 0; index < archives.size(); ++index) {
    if (!ReadWhole(argv[index + 2], archives[index])) return 1;
  }
  const int directory = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return 1;
  const auto start = std::chrono::steady_clock::now();
  for (const std::vector<unsigned char>& bytes : archives) {
    if (!PlaceAndRemove(directory, bytes)) return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %zu\n", seconds, archives.size());
  return 0;
}
