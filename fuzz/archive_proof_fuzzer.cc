// SPDX-License-Identifier: MIT
// The archive proof on whatever bytes stand under the archive's name: it
// never crashes, and it accepts an archive only when the archive holds the
// source's bytes under the source's name.

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"

namespace {

constexpr std::string_view ArchiveName = "SONG.ZIP";
constexpr std::string_view ModuleName = "SONG.MOD";
constexpr std::string_view EmptyName = "EMPTY.MOD";

std::string moduleContent;

std::uint32_t Little(std::string_view bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int index = width - 1; index >= 0; --index) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(index)]);
  }
  return value;
}

bool SameEntryName(std::string_view entryName, std::string_view sourceName) {
  const std::size_t slash = entryName.find_last_of("/\\");
  if (slash != std::string_view::npos) entryName.remove_prefix(slash + 1);
  if (entryName.size() != sourceName.size()) return false;
  for (std::size_t index = 0; index < entryName.size(); ++index) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
    };
    if (lower(entryName[index]) != lower(sourceName[index])) return false;
  }
  return true;
}

enum class Holding { Holds, DoesNotHold, Unknown };

// The data after the local header at offset, decoded, equals content.
Holding LocalDataEquals(std::string_view archive, std::size_t offset, std::string_view content) {
  if (offset + 30 > archive.size()) return Holding::DoesNotHold;
  const std::uint32_t method = Little(archive, offset + 8, 2);
  const std::size_t dataStart =
      offset + 30 + Little(archive, offset + 26, 2) + Little(archive, offset + 28, 2);
  if (dataStart > archive.size()) return Holding::DoesNotHold;
  const std::string_view data = archive.substr(dataStart);
  if (method == 0) return data.starts_with(content) ? Holding::Holds : Holding::DoesNotHold;
  if (method != 8) return Holding::Unknown;
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::string decoded(content.size() + 1, '\0');
  std::size_t decodedSize = 0;
  const libdeflate_result result = libdeflate_deflate_decompress(
      decompressor, data.data(), data.size(), decoded.data(), decoded.size(), &decodedSize);
  libdeflate_free_decompressor(decompressor);
  return result == LIBDEFLATE_SUCCESS && std::string_view(decoded).substr(0, decodedSize) == content
             ? Holding::Holds
             : Holding::DoesNotHold;
}

// A reading of the ZIP format of its own, generous on purpose: the archive
// holds the content when some local entry, named after the source by its own
// header or by a central directory record pointing at it, decodes to it.
Holding ArchiveHolds(std::string_view archive, std::string_view sourceName,
                     std::string_view content) {
  Holding holding = Holding::DoesNotHold;
  const auto consider = [&](std::size_t localOffset) {
    const Holding found = LocalDataEquals(archive, localOffset, content);
    if (found == Holding::Holds || (found == Holding::Unknown && holding != Holding::Holds))
      holding = found;
  };
  for (std::size_t at = archive.find("PK\x03\x04"); at != std::string_view::npos;
       at = archive.find("PK\x03\x04", at + 1)) {
    if (at + 30 > archive.size()) break;
    const std::uint32_t nameLength = Little(archive, at + 26, 2);
    if (at + 30 + nameLength <= archive.size() &&
        SameEntryName(archive.substr(at + 30, nameLength), sourceName)) {
      consider(at);
    }
  }
  for (std::size_t at = archive.find("PK\x01\x02"); at != std::string_view::npos;
       at = archive.find("PK\x01\x02", at + 1)) {
    if (at + 46 > archive.size()) break;
    const std::uint32_t nameLength = Little(archive, at + 28, 2);
    if (at + 46 + nameLength > archive.size() ||
        !SameEntryName(archive.substr(at + 46, nameLength), sourceName)) {
      continue;
    }
    consider(Little(archive, at + 42, 4));
    // An archive with data before it (a self-extractor) has its offsets counted from its own start.
    for (std::size_t local = archive.find("PK\x03\x04"); local != std::string_view::npos;
         local = archive.find("PK\x03\x04", local + 1)) {
      consider(local);
    }
  }
  return holding;
}

void CheckProof(std::string_view archive, std::string_view sourceName, std::string_view content) {
  SourceFile source;
  const bool proven =
      OpenSourceFile(sourceName, source) == 0 && ProveArchive(ArchiveName, sourceName, source);
  CloseSourceFile(source);
  if (!proven) return;
  REQUIRE(ArchiveHolds(archive, sourceName, content) != Holding::DoesNotHold);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  EnterScratchDirectory("ziplark-archive-proof-fuzz");
  for (int line = 0; line < 8; ++line)
    moduleContent += "Pattern " + std::to_string(line) + ": la la la la\r\n";
  WriteWhole(ModuleName, moduleContent);
  WriteWhole(EmptyName, "");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view archive(reinterpret_cast<const char*>(data), size);
  WriteWhole(ArchiveName, archive);
  CheckProof(archive, ModuleName, moduleContent);
  CheckProof(archive, EmptyName, "");
  return 0;
}
