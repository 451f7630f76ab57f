// SPDX-License-Identifier: MIT
// PKZIP -a on whatever bytes stand under the archive's name: it never
// crashes; an archive it refuses keeps its bytes, and one it updates reads
// back with every old entry's bytes as they were, only moved.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "doscmd/existing_archive.h"
#include "doscmd/pkzip_command.h"
#include "dosview/ascii_case.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"

namespace {

constexpr std::string_view ArchiveName = "SONG.ZIP";
constexpr std::string_view AddedName = "NEW.TXT";

std::string ReadWhole(std::string_view name) {
  const int descriptor = open(std::string(name).c_str(), O_RDONLY);
  REQUIRE(descriptor >= 0);
  std::string content;
  char buffer[1 << 16];
  for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;)
    content.append(buffer, got);
  close(descriptor);
  return content;
}

// An entry's bytes from its local header on, and its central record with
// the local header's offset blanked out.
struct EntryImage {
  std::string name;
  std::string local;
  std::string central;
};

std::vector<EntryImage> ImagesOf(const ExistingArchive& archive, const std::string& bytes) {
  std::vector<EntryImage> images;
  for (const StoredEntry& entry : archive.entries) {
    EntryImage& image = images.emplace_back();
    image.name = entry.name;
    image.local = bytes.substr(entry.kept.offset, entry.kept.length);
    image.central = entry.kept.centralRecord;
    image.central.replace(entry.kept.offsetAt, entry.kept.wideOffset ? 8 : 4,
                          entry.kept.wideOffset ? 8 : 4, '\0');
  }
  return images;
}

// Reads the archive in the file as an update would; Done when it reads back.
PkzipEnd ReadArchive(std::string_view name, ExistingArchive& archive) {
  const int descriptor = open(std::string(name).c_str(), O_RDONLY);
  REQUIRE(descriptor >= 0);
  struct stat status;
  REQUIRE(fstat(descriptor, &status) == 0);
  const PkzipEnd read =
      ReadExistingArchive(descriptor, static_cast<std::uint64_t>(status.st_size), archive);
  close(descriptor);
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterScratchDirectory("ziplark-archive-update-fuzz");
  WriteWhole(AddedName, "a new file\r\n");
  // PKZIP's report is of no interest here.
  const int nothing = open("/dev/null", O_WRONLY);
  REQUIRE(nothing >= 0 && dup2(nothing, STDOUT_FILENO) >= 0);
  close(nothing);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string before(reinterpret_cast<const char*>(data), size);
  WriteWhole(ArchiveName, before);
  ExistingArchive old;
  const PkzipEnd readBefore = ReadArchive(ArchiveName, old);
  const int exitCode = RunPkzipCommand({"-a", std::string(ArchiveName), std::string(AddedName)});
  const std::string after = ReadWhole(ArchiveName);
  if (exitCode != 0) {
    REQUIRE(after == before);
    return 0;
  }
  REQUIRE(readBefore == PkzipEnd::Done);
  ExistingArchive updated;
  REQUIRE(ReadArchive(ArchiveName, updated) == PkzipEnd::Done);
  const std::vector<EntryImage> kept = ImagesOf(updated, after);
  std::size_t keptCount = 0;
  for (const EntryImage& image : ImagesOf(old, before)) {
    if (EqualIgnoringAsciiCase(image.name, AddedName)) continue;
    bool found = false;
    for (const EntryImage& candidate : kept) {
      found = found || (candidate.name == image.name && candidate.central == image.central &&
                        candidate.local == image.local);
    }
    REQUIRE(found);
    ++keptCount;
  }
  REQUIRE(updated.entries.size() == keptCount + 1);
  REQUIRE(updated.comment == old.comment);
  return 0;
}
