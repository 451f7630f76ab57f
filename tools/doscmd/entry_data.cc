// SPDX-License-Identifier: MIT
#include "doscmd/entry_data.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "doscmd/incompressible_data.h"
#include "doscmd/pieced_deflate.h"
#include "doscmd/pkzip_exit_codes.h"
#include "dosview/description_identity.h"
#include "dosview/full_io.h"
#include "dosview/held_names.h"
#include "dosview/read_at.h"
#include "dosview/zip_directory.h"

int HoldEntryData(int descriptor, std::uint64_t length, libdeflate_compressor* compressor,
                  EntrySource& entry) {
  ByteBuffer raw;
  if (!raw.Allocate(length)) return PkzipOutOfMemory;
  const ssize_t got = ReadFully(descriptor, raw.bytes, length);
  if (got < 0) {
    entry.readErrno = errno;
    return PkzipCannotOpenFile;
  }
  return PackEntryData(std::move(raw), static_cast<std::uint64_t>(got), compressor, entry);
}

int PackEntryData(ByteBuffer raw, std::uint64_t got, libdeflate_compressor* compressor,
                  EntrySource& entry) {
  entry.size = got;
  entry.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, raw.bytes, got));

  // Deflated data must come out at least one byte smaller, else it is
  // stored; data that plainly cannot is stored without trying.
  ByteBuffer packed;
  if (compressor != nullptr && got >= 2 && !LooksIncompressible(raw.bytes, got) &&
      packed.Allocate(got - 1)) {
    const std::size_t packedLength =
        libdeflate_deflate_compress(compressor, raw.bytes, got, packed.bytes, got - 1);
    if (packedLength > 0) {
      raw.Release();
      packed.Shrink(packedLength);
      entry.data = std::move(packed);
      entry.dataLength = packedLength;
      entry.method = DeflateMethod;
      return 0;
    }
  }
  entry.data = std::move(raw);
  entry.dataLength = got;
  entry.method = StoreMethod;
  return 0;
}

namespace {

// Whether deflate could not make the file smaller, by a look at every part
// of it before it is streamed; a file that reads short is deflated.
bool FileLooksIncompressible(int descriptor, std::uint64_t length) {
  constexpr std::uint64_t PartSize = std::uint64_t{1} << 20;
  ByteBuffer part;
  if (!part.Allocate(2 * PartSize)) return false;
  for (std::uint64_t offset = 0; offset < length;) {
    // A short last part is joined to the one before, as the blocks of one are.
    const std::uint64_t wanted = length - offset < 2 * PartSize ? length - offset : PartSize;
    if (!ReadAt(descriptor, offset, wanted, part.bytes)) return false;
    if (!LooksIncompressible(part.bytes, wanted)) return false;
    offset += wanted;
  }
  return true;
}

// A file that shared its DOS name with another in this run records its host
// name even when that is its DOS name: once the other is archived and
// deleted, a later run would otherwise take this entry for the other's.
std::string UnicodePathOf(const FoundFile& file) {
  const std::size_t slash = file.hostPath.rfind('/');
  const std::string hostName = file.hostPath.substr(slash + 1);
  const HeldNames* held =
      HeldNamesFor(slash == std::string::npos ? std::string() : file.hostPath.substr(0, slash));
  if (held != nullptr && held->dosNameOf.count(hostName) != 0) {
    return UnicodePathData(file.dosName, hostName);
  }
  return UnicodePathFor(hostName, file.dosName);
}

}  // namespace

int PrepareEntry(HeldData& held, const FoundFile& file, int descriptor, std::uint64_t length,
                 const CompressionChoice& choice, EntrySource& entry) {
  entry.hostPath = file.hostPath;
  entry.shownName = file.shownName;
  entry.attributes = file.attributes;
  entry.unicodePath = UnicodePathOf(file);
  entry.deflateFlags = choice.deflateFlags;
  if (length >= PiecedDataThreshold || held.bytes + length > HeldDataLimit) {
    entry.streamed = true;
    entry.size = length;
    entry.streamLevel = PiecedLevelFor(choice.piecedLevel, length);
    entry.deflatesStream = !choice.store && !FileLooksIncompressible(descriptor, length);
    return 0;
  }
  if (!choice.store && held.compressor == nullptr) {
    held.compressor = libdeflate_alloc_compressor(choice.libdeflateLevel);
    if (held.compressor == nullptr) return PkzipOutOfMemory;
  }
  const int result =
      HoldEntryData(descriptor, length, choice.store ? nullptr : held.compressor, entry);
  held.bytes += entry.dataLength;
  return result;
}

std::string PackingReport(const EntrySource& entry) {
  if (entry.streamed) return entry.deflatesStream ? "Deflating" : "Storing";
  if (entry.method == StoreMethod) return "Storing (0%)";
  const std::uint64_t saved = (entry.size - entry.dataLength) * 100 / entry.size;
  return "Deflating (" + std::to_string(saved) + "%)";
}

// The description is checked on the descriptor it is then read from, so no
// file put under its name after the check can be packed in its place.
int OpenFoundFile(const FoundFile& file, struct stat& status) {
  const int descriptor = open(file.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0 && fstat(descriptor, &status) == 0 && MayPackFile(file.dosName, status))
    return descriptor;
  if (descriptor >= 0) close(descriptor);
  return -1;
}
