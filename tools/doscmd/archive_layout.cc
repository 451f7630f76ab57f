// SPDX-License-Identifier: MIT
#include "doscmd/archive_layout.h"

#include <algorithm>
#include <string>
#include <vector>

#include "dosview/read_at.h"
#include "dosview/zip_directory.h"
#include "dosview/zip_format.h"

namespace {

// A larger central directory is refused rather than read: an archive of
// DOS files comes nowhere near it.
constexpr std::uint64_t MaxCentralDirectorySize = std::uint64_t{64} << 20;

using Bytes = std::vector<unsigned char>;

// Sizes the buffer before reading, so after a failure its length says nothing about what was read.
bool ReadAt(int descriptor, std::uint64_t offset, std::uint64_t length, Bytes& bytes) {
  bytes.resize(length);
  return ::ReadAt(descriptor, offset, bytes.size(), bytes.data());
}

// False, not an overrun, when fewer than 4 bytes are left.
bool HasSignature(const Bytes& bytes, std::uint64_t at, std::uint32_t signature) {
  return at + 4 <= bytes.size() && ReadLittle32(bytes.data() + at) == signature;
}

struct CentralDirectory {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::uint64_t entries = 0;
  std::uint64_t end = 0;  // where the record after it must begin
};

// The last end record signature in the file, as unzip takes it; it must be
// the end record whose comment reaches the end of the file exactly.
bool ReadEndRecord(int descriptor, std::uint64_t size, std::uint64_t& at, Bytes& tail) {
  if (size < EndRecordSize) return false;
  // The tail has room for a ZIP64 locator even before an end record with the longest comment, so
  // ReadPlainLayout can look for it without another read.
  const std::uint64_t start =
      size - std::min(size, EndRecordSize + MaxCommentLength + Zip64LocatorSize);
  if (!ReadAt(descriptor, start, size - start, tail)) return false;
  at = FindEndRecord(tail.data(), tail.size(), true);
  return at != tail.size();
}

// Replaces all numbers of the plain end record. The stored record size leaves out the signature
// and the size field itself, 4 + 8 = 12 bytes: a record at 1000 that stores 44 must be followed by
// the locator at 1000 + 12 + 44 = 1056.
bool ReadZip64Records(int descriptor, const Bytes& tail, std::uint64_t locator,
                      std::uint64_t tailStart, CentralDirectory& directory) {
  const std::uint64_t recordOffset = ReadLittle64(tail.data() + locator + 8);
  Bytes record;
  if (recordOffset > tailStart + locator ||
      !ReadAt(descriptor, recordOffset, Zip64EndRecordSize, record) ||
      !HasSignature(record, 0, Zip64EndRecordSignature) ||
      recordOffset + 12 + ReadLittle64(record.data() + 4) != tailStart + locator) {
    return false;
  }
  directory.entries = ReadLittle64(record.data() + 32);
  directory.size = ReadLittle64(record.data() + 40);
  directory.offset = ReadLittle64(record.data() + 48);
  directory.end = recordOffset;
  return true;
}

// True if the records fill the directory exactly and the lowest local offset is 0, whatever their
// order. Offsets 300, 0 and 120 pass; 64 and 200 do not, as 64 bytes would stand before the first
// entry. Without entries, the directory must be empty and at 0.
bool EntriesBeginTheFile(int descriptor, const CentralDirectory& directory) {
  if (directory.entries == 0) return directory.size == 0 && directory.offset == 0;
  if (directory.size > MaxCentralDirectorySize) return false;
  std::string central(directory.size, '\0');
  if (!::ReadAt(descriptor, directory.offset, central.size(), central.data())) return false;
  std::size_t at = 0;
  std::uint64_t first = directory.offset;
  CentralHeader header;
  for (std::uint64_t entry = 0; entry < directory.entries; ++entry) {
    if (!ReadCentralHeader(central, at, header) || !header.localOffsetKnown ||
        header.localOffset >= directory.offset) {
      return false;
    }
    first = std::min(first, header.localOffset);
    at += header.length;
  }
  return at == central.size() && first == 0;
}

}  // namespace

bool HasPlainLayout(int descriptor, std::uint64_t size) {
  PlainLayout layout;
  return ReadPlainLayout(descriptor, size, layout);
}

// An empty file counts as plain, with an empty layout. Otherwise layout is filled only after every
// check has passed, so a refusal leaves it empty.
bool ReadPlainLayout(int descriptor, std::uint64_t size, PlainLayout& layout) {
  layout = PlainLayout();
  if (size == 0) return true;
  Bytes tail;
  std::uint64_t end = 0;
  if (!ReadEndRecord(descriptor, size, end, tail)) return false;
  const std::uint64_t tailStart = size - tail.size();
  CentralDirectory directory;
  directory.entries = ReadLittle16(tail.data() + end + 10);
  directory.size = ReadLittle32(tail.data() + end + 12);
  directory.offset = ReadLittle32(tail.data() + end + 16);
  directory.end = tailStart + end;
  // The first comparison keeps the subtraction from wrapping when the end record stands near the
  // start of the tail.
  if (end >= Zip64LocatorSize &&
      HasSignature(tail, end - Zip64LocatorSize, Zip64LocatorSignature)) {
    if (!ReadZip64Records(descriptor, tail, end - Zip64LocatorSize, tailStart, directory))
      return false;
  }
  // The directory must touch the record behind it: offset 900 and size 100 need an end of exactly
  // 1000.
  if (directory.offset > directory.end || directory.end - directory.offset != directory.size)
    return false;
  if (!EntriesBeginTheFile(descriptor, directory)) return false;
  layout.directoryOffset = directory.offset;
  layout.directorySize = directory.size;
  layout.entries = directory.entries;
  layout.comment.assign(tail.begin() + static_cast<std::ptrdiff_t>(end + EndRecordSize),
                        tail.end());
  return true;
}
