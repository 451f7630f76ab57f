// SPDX-License-Identifier: MIT
// The part of Ziplark's time that is compression alone: the files of a corpus
// are read into memory first, then packed as the interpreter's PKZIP -ex packs
// data it holds (same routine, same level, one compressor for the whole run),
// each file together with one copy of the description file, as every archive
// holds one. Prints the median time of the rounds in seconds, the bytes in
// and the bytes of packed data out.
//
//   compress_time ROUNDS DESCRIPTION FILE...

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "doscmd/entry_data.h"

namespace {

bool ReadWhole(const char* path, std::string& bytes) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (descriptor < 0 || fstat(descriptor, &status) != 0) return false;
  bytes.resize(static_cast<std::size_t>(status.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t count = read(descriptor, bytes.data() + got, bytes.size() - got);
    if (count <= 0) break;
    got += static_cast<std::size_t>(count);
  }
  close(descriptor);
  return got == bytes.size();
}

// Packs one file's data; the bytes it comes to in the archive.
std::uint64_t Pack(const std::string& data, libdeflate_compressor* compressor) {
  EntrySource entry;
  ByteBuffer raw;
  if (!raw.Allocate(data.size())) std::abort();
  std::copy(data.begin(), data.end(), raw.bytes);
  if (PackEntryData(std::move(raw), data.size(), compressor, entry) != 0) std::abort();
  return entry.dataLength;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: compress_time ROUNDS DESCRIPTION FILE...\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  std::string description;
  std::vector<std::string> files(static_cast<std::size_t>(argc - 3));
  if (!ReadWhole(argv[2], description)) return 1;
  std::uint64_t bytesIn = 0;
  for (std::size_t index = 0; index < files.size(); ++index) {
    if (!ReadWhole(argv[index + 3], files[index])) return 1;
    bytesIn += files[index].size() + description.size();
  }

  const CompressionChoice choice = CompressionChoiceFor(PkzipCompression::Maximum);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(choice.libdeflateLevel);
  if (compressor == nullptr) return 1;
  std::vector<double> seconds;
  std::uint64_t bytesOut = 0;
  for (int round = 0; round < rounds; ++round) {
    bytesOut = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& data : files) {
      bytesOut += Pack(data, compressor);
      bytesOut += Pack(description, compressor);
    }
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  libdeflate_free_compressor(compressor);
  std::sort(seconds.begin(), seconds.end());
  std::printf("%.6f %llu %llu\n", seconds[seconds.size() / 2],
              static_cast<unsigned long long>(bytesIn), static_cast<unsigned long long>(bytesOut));
  return 0;
}
