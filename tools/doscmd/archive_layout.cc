#include "doscmd/archive_layout.h"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t EndRecordSize = 22;
constexpr std::uint64_t MaxCommentLength = 0xFFFF;
constexpr std::uint64_t Zip64LocatorSize = 20;
constexpr std::uint64_t Zip64EndRecordSize = 56;
constexpr std::uint64_t CentralHeaderSize = 46;
// A larger central directory is refused rather than read: an archive of
// DOS files comes nowhere near it.
constexpr std::uint64_t MaxCentralDirectorySize = std::uint64_t{64} << 20;
constexpr std::string_view EndSignature("PK\5\6", 4);
constexpr std::string_view Zip64EndSignature("PK\6\6", 4);
constexpr std::string_view Zip64LocatorSignature("PK\6\7", 4);
constexpr std::string_view CentralSignature("PK\1\2", 4);

using Bytes = std::vector<unsigned char>;

bool ReadAt(int descriptor, std::uint64_t offset, std::uint64_t length, Bytes& bytes) {
  bytes.resize(length);
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t got = pread(descriptor, bytes.data() + done, length - done,
                              static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::uint64_t Little(const Bytes& bytes, std::uint64_t at, int width) {
  std::uint64_t value = 0;
  for (int index = width - 1; index >= 0; --index) value = value << 8 | bytes[at + index];
  return value;
}

bool HasSignature(const Bytes& bytes, std::uint64_t at, std::string_view signature) {
  return at + signature.size() <= bytes.size() &&
         std::equal(signature.begin(), signature.end(), bytes.begin() + static_cast<long>(at));
}

struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  std::uint64_t end = 0;  // where the record after it must begin
};

// The last end record signature in the file, as unzip takes it; it must be
// the end record whose comment reaches the end of the file exactly.
bool FindEndRecord(int descriptor, std::uint64_t size, std::uint64_t& at, Bytes& tail) {
  if (size < EndRecordSize) return false;
  const std::uint64_t start = size - std::min(size, EndRecordSize + MaxCommentLength + Zip64LocatorSize);
  if (!ReadAt(descriptor, start, size - start, tail)) return false;
  for (std::uint64_t candidate = tail.size() - EndRecordSize + 1; candidate-- > 0;) {
    if (!HasSignature(tail, candidate, EndSignature)) continue;
    at = candidate;
    return candidate + EndRecordSize + Little(tail, candidate + 20, 2) == tail.size();
  }
  return false;
}

bool ReadZip64Records(int descriptor, const Bytes& tail, std::uint64_t locator, std::uint64_t tailStart,
                      CentralDirectory& directory) {
  const std::uint64_t recordOffset = Little(tail, locator + 8, 8);
  Bytes record;
  if (recordOffset > tailStart + locator || !ReadAt(descriptor, recordOffset, Zip64EndRecordSize, record) ||
      !HasSignature(record, 0, Zip64EndSignature) ||
      recordOffset + 12 + Little(record, 4, 8) != tailStart + locator) {
    return false;
  }
  directory.entries = Little(record, 32, 8);
  directory.size = Little(record, 40, 8);
  directory.offset = Little(record, 48, 8);
  directory.end = recordOffset;
  return true;
}

// The local header offset of the central header at, from its ZIP64 field
// when it stands there; false when the header runs out of the directory.
bool LocalOffsetOf(const Bytes& central, std::uint64_t at, std::uint64_t& offset, std::uint64_t& length) {
  if (at + CentralHeaderSize > central.size() || !HasSignature(central, at, CentralSignature)) return false;
  const std::uint64_t nameLength = Little(central, at + 28, 2);
  const std::uint64_t extraLength = Little(central, at + 30, 2);
  const std::uint64_t commentLength = Little(central, at + 32, 2);
  length = CentralHeaderSize + nameLength + extraLength + commentLength;
  if (at + length > central.size()) return false;
  offset = Little(central, at + 42, 4);
  if (offset != 0xFFFFFFFF) return true;
  std::uint64_t skipped = 0;
  if (Little(central, at + 24, 4) == 0xFFFFFFFF) skipped += 8;
  if (Little(central, at + 20, 4) == 0xFFFFFFFF) skipped += 8;
  std::uint64_t field = at + CentralHeaderSize + nameLength;
  const std::uint64_t extraEnd = field + extraLength;
  while (field + 4 <= extraEnd) {
    const std::uint64_t id = Little(central, field, 2);
    const std::uint64_t fieldLength = Little(central, field + 2, 2);
    if (field + 4 + fieldLength > extraEnd) return false;
    if (id == 0x0001) {
      if (skipped + 8 > fieldLength) return false;
      offset = Little(central, field + 4 + skipped, 8);
      return true;
    }
    field += 4 + fieldLength;
  }
  return false;
}

bool EntriesBeginTheFile(int descriptor, const CentralDirectory& directory) {
  if (directory.entries == 0) return directory.size == 0 && directory.offset == 0;
  if (directory.size > MaxCentralDirectorySize) return false;
  Bytes central;
  if (!ReadAt(descriptor, directory.offset, directory.size, central)) return false;
  std::uint64_t at = 0;
  std::uint64_t first = directory.offset;
  for (std::uint64_t entry = 0; entry < directory.entries; ++entry) {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (!LocalOffsetOf(central, at, offset, length) || offset >= directory.offset) return false;
    first = std::min(first, offset);
    at += length;
  }
  return at == central.size() && first == 0;
}

}  // namespace

bool HasPlainLayout(int descriptor, std::uint64_t size) {
  if (size == 0) return true;
  Bytes tail;
  std::uint64_t end = 0;
  if (!FindEndRecord(descriptor, size, end, tail)) return false;
  const std::uint64_t tailStart = size - tail.size();
  CentralDirectory directory;
  directory.entries = Little(tail, end + 10, 2);
  directory.size = Little(tail, end + 12, 4);
  directory.offset = Little(tail, end + 16, 4);
  directory.end = tailStart + end;
  if (end >= Zip64LocatorSize && HasSignature(tail, end - Zip64LocatorSize, Zip64LocatorSignature)) {
    if (!ReadZip64Records(descriptor, tail, end - Zip64LocatorSize, tailStart, directory)) return false;
  }
  if (directory.offset > directory.end || directory.end - directory.offset != directory.size) return false;
  return EntriesBeginTheFile(descriptor, directory);
}
