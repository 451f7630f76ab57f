// SPDX-License-Identifier: MIT
#include "dosview/zip_directory.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dosview/ascii_case.h"
#include "dosview/code_page.h"
#include "dosview/read_at.h"
#include "dosview/zip_format.h"

namespace {

// Reads a ZIP file's central directory and from it the stored names, with the host names that
// Unicode Path fields record. ReadStoredNames finds the directory through the end record, loads it
// whole into one string and steps through it with ReadCentralHeader. Positions such as extraStart
// count from the start of that string, so a header's extra fields can be read only together with
// it.
constexpr std::uint64_t MaxDirectoryLength = std::uint64_t{1} << 30;

bool ReadAt(int descriptor, std::uint64_t offset, std::size_t length, std::string& bytes) {
  bytes.resize(length);
  // The leading colons are needed: a plain ReadAt would find only the overload of this namespace.
  return ::ReadAt(descriptor, offset, length, bytes.data());
}

const unsigned char* Bytes(const std::string& text, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(text.data()) + at;
}

// Where the central directory lies, from the end record (and its ZIP64 form).
bool FindCentralDirectory(int descriptor, std::uint64_t& offset, std::uint64_t& length) {
  struct stat status;
  if (fstat(descriptor, &status) != 0 || status.st_size < static_cast<off_t>(EndRecordSize)) {
    return false;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Only a comment of up to MaxCommentLength bytes may follow the end record, so it must begin
  // within this tail. A smaller file is read whole.
  const std::uint64_t tailLength = std::min<std::uint64_t>(size, EndRecordSize + MaxCommentLength);
  std::string tail;
  if (!ReadAt(descriptor, size - tailLength, tailLength, tail)) return false;
  const std::size_t end = FindEndRecord(Bytes(tail), tail.size(), false);
  if (end == tail.size()) return false;
  // From a place in the tail to one in the file: with a size of 1000, a tail of 600 and end at
  // 578, the record starts at 978.
  const std::uint64_t endOffset = size - tailLength + end;
  length = ReadLittle32(Bytes(tail, end + 12));
  offset = ReadLittle32(Bytes(tail, end + 16));
  // All ones in a field mean that the value did not fit in 32 bits and stands in the ZIP64 end
  // record. The locator just before the end record tells where that is.
  if ((offset == 0xFFFFFFFF || length == 0xFFFFFFFF) && endOffset >= Zip64LocatorSize) {
    std::string locator;
    std::string zip64End;
    if (!ReadAt(descriptor, endOffset - Zip64LocatorSize, Zip64LocatorSize, locator) ||
        ReadLittle32(Bytes(locator)) != Zip64LocatorSignature ||
        !ReadAt(descriptor, ReadLittle64(Bytes(locator, 8)), Zip64EndRecordSize, zip64End) ||
        ReadLittle32(Bytes(zip64End)) != Zip64EndRecordSignature) {
      return false;
    }
    length = ReadLittle64(Bytes(zip64End, 40));
    offset = ReadLittle64(Bytes(zip64End, 48));
  }
  return length <= MaxDirectoryLength && offset + length <= size;
}

// Calls visit(id, position of the id, data, size) for each extra field.
template <typename Visit>
void ForEachExtraField(const std::string& bytes, std::size_t start, std::size_t length,
                       Visit visit) {
  std::size_t position = start;
  // Each field is a head of 4 bytes, id and size, and then its data: one of size 5 at position 10
  // puts the next at 19. Fewer than 4 bytes at the end are passed over.
  while (position + 4 <= start + length) {
    const std::uint16_t id = ReadLittle16(Bytes(bytes, position));
    const std::uint16_t size = ReadLittle16(Bytes(bytes, position + 2));
    // A field that claims more than is left ends the walk, but those before it have been visited.
    if (position + 4 + size > start + length) return;
    visit(id, position, Bytes(bytes, position + 4), size);
    position += 4 + std::size_t{size};
  }
}

bool ReadCentralDirectory(int descriptor, std::string& directory) {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // The order matters, as the first call fills in offset and length for the second.
  return FindCentralDirectory(descriptor, offset, length) &&
         ReadAt(descriptor, offset, static_cast<std::size_t>(length), directory);
}

// The name a Unicode Path field gives the entry, when its CRC ties it to
// the name the header stores; readers ignore a field whose CRC does not.
std::string RecordedHostName(const std::string& directory, const CentralHeader& header) {
  std::string recorded;
  ForEachExtraField(
      directory, header.extraStart, header.extraLength,
      [&](std::uint16_t id, std::size_t, const unsigned char* data, std::size_t size) {
        if (id != UnicodePathField || size < 5 || data[0] != 1) return;
        // With an empty name this gives just the first five bytes, a version of 1 and the CRC of
        // the stored name, so one comparison tests both.
        const std::string expected = UnicodePathData(header.name, "");
        if (std::memcmp(data, expected.data(), 5) != 0) return;
        // When several fields pass, the last one counts.
        recorded.assign(reinterpret_cast<const char*>(data) + 5, size - 5);
      });
  return recorded;
}

}  // namespace

bool ReadCentralHeader(const std::string& directory, std::size_t at, CentralHeader& header) {
  header.localOffsetKnown = true;
  // The fixed part must lie within the directory before its fields are read, and the whole header,
  // checked below once its length is known, before the name is cut out.
  if (at + CentralHeaderSize > directory.size() ||
      ReadLittle32(Bytes(directory, at)) != CentralHeaderSignature) {
    return false;
  }
  const std::size_t nameLength = ReadLittle16(Bytes(directory, at + 28));
  header.extraLength = ReadLittle16(Bytes(directory, at + 30));
  const std::size_t commentLength = ReadLittle16(Bytes(directory, at + 32));
  header.length = CentralHeaderSize + nameLength + header.extraLength + commentLength;
  if (at + header.length > directory.size()) return false;
  header.name = directory.substr(at + CentralHeaderSize, nameLength);
  header.extraStart = at + CentralHeaderSize + nameLength;
  header.localOffset = ReadLittle32(Bytes(directory, at + 42));
  if (header.localOffset == 0xFFFFFFFF) {
    // The ZIP64 field holds, in order, only the values its header could not.
    std::size_t skipped = 0;
    // The two sizes come before the offset, 8 bytes each: with both at all ones the offset starts
    // at byte 16 of the field, with one at 8, with neither at 0.
    if (ReadLittle32(Bytes(directory, at + 24)) == 0xFFFFFFFF) skipped += 8;
    if (ReadLittle32(Bytes(directory, at + 20)) == 0xFFFFFFFF) skipped += 8;
    bool seen = false;
    // Stays false when there is no ZIP64 field or the first one is too short. The header still
    // counts as read, so whoever needs localOffset must look at this flag.
    header.localOffsetKnown = false;
    ForEachExtraField(
        directory, header.extraStart, header.extraLength,
        [&](std::uint16_t id, std::size_t, const unsigned char* data, std::size_t size) {
          if (id != Zip64ExtraField || seen) return;
          seen = true;
          if (size < skipped + 8) return;
          header.localOffset = ReadLittle64(data + skipped);
          header.localOffsetKnown = true;
        });
  }
  return true;
}

std::string UnicodePathData(std::string_view storedName, std::string_view utf8Name) {
  const auto crc =
      static_cast<std::uint32_t>(libdeflate_crc32(0, storedName.data(), storedName.size()));
  std::string data(1, '\x01');
  // The CRC goes in lowest byte first: 0x12345678 becomes 78 56 34 12.
  for (int shift = 0; shift < 32; shift += 8)
    data.push_back(static_cast<char>((crc >> shift) & 0xFF));
  data.append(utf8Name);
  return data;
}

std::string UnicodePathFor(std::string_view hostName, std::string_view dosName) {
  // A difference in ASCII case alone needs no field: song.txt stored as SONG.TXT gives an empty
  // string.
  if (EqualIgnoringAsciiCase(hostName, Utf8FromCodePage437(dosName))) return std::string();
  return UnicodePathData(dosName, hostName);
}

bool ReadStoredNames(int descriptor, std::vector<std::string>& names,
                     std::vector<std::string>* recordedHostNames) {
  names.clear();
  if (recordedHostNames != nullptr) recordedHostNames->clear();
  std::string directory;
  if (!ReadCentralDirectory(descriptor, directory)) return false;
  CentralHeader header;
  // A header that was read has at least CentralHeaderSize bytes and ends within the directory, so
  // the walk moves on each time and stops exactly at the end. Bytes there that form no header make
  // the whole call fail.
  for (std::size_t at = 0; at < directory.size(); at += header.length) {
    if (!ReadCentralHeader(directory, at, header)) return false;
    names.push_back(header.name);
    if (recordedHostNames != nullptr) {
      // An entry without a recorded name adds an empty string, which keeps both lists in step by
      // index.
      recordedHostNames->push_back(RecordedHostName(directory, header));
    }
  }
  return true;
}
