/*
 * Reads the names stored in a ZIP archive, builds the data of a Unicode path field, and changes
 * the id of extra fields in place. Reading and relabelling both locate the central directory from
 * the end of the file, load it whole into memory and step through it by each header's computed
 * length. Relabelling also follows a header's offset to its local header, so that both copies of a
 * field get the new id. No state is kept between calls.
 */
#include "dos/view/zip_directory.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dos/view/ascii_case.h"
#include "dos/view/code_page.h"

namespace {

constexpr std::uint32_t CentralSignature = 0x02014b50;
constexpr std::uint32_t LocalSignature = 0x04034b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t Zip64Field = 0x0001;
constexpr std::size_t EndLength = 22;
constexpr std::size_t Zip64LocatorLength = 20;
constexpr std::size_t Zip64EndLength = 56;
constexpr std::size_t CentralLength = 46;
constexpr std::size_t LocalLength = 30;
// The comment length is a 16-bit field, so the end record starts within the last 22 + 65535 =
// 65557 bytes, and only those are searched.
constexpr std::size_t MaxCommentLength = 0xFFFF;
// The whole directory is held in memory; this caps it at 1 GiB whatever length the end record
// gives.
constexpr std::uint64_t MaxDirectoryLength = std::uint64_t{1} << 30;

std::uint16_t Get16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
// Widened before the shift: a 16-bit value would be promoted to a signed int, where its top bit
// could land in the sign.
std::uint32_t Get32(const unsigned char* bytes) {
  return Get16(bytes) | static_cast<std::uint32_t>(Get16(bytes + 2)) << 16;
}
std::uint64_t Get64(const unsigned char* bytes) {
  return Get32(bytes) | static_cast<std::uint64_t>(Get32(bytes + 4)) << 32;
}

// A single pread may return fewer bytes than asked, so it repeats until all are there; reaching
// the end of the file first is a failure.
bool ReadAt(int descriptor, std::uint64_t offset, std::size_t length, std::string& bytes) {
  bytes.resize(length);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        pread(descriptor, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

const unsigned char* Bytes(const std::string& text, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(text.data()) + at;
}

// Where the central directory lies, from the end record (and its ZIP64 form).
bool FindCentralDirectory(int descriptor, std::uint64_t& offset, std::uint64_t& length) {
  struct stat status;
  if (fstat(descriptor, &status) != 0 || status.st_size < static_cast<off_t>(EndLength)) {
    return false;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const std::uint64_t tailLength = std::min<std::uint64_t>(size, EndLength + MaxCommentLength);
  std::string tail;
  if (!ReadAt(descriptor, size - tailLength, tailLength, tail)) return false;
  // The end record is the one whose comment runs to the end of the file.
  const auto isEnd = [&tail](std::size_t at) {
    return Get32(Bytes(tail, at)) == EndSignature &&
           at + EndLength + Get16(Bytes(tail, at + 20)) == tail.size();
  };
  // Searches backwards from the last place the record fits, where the comment is empty. In a
  // 100-byte file with a 5-byte comment it goes from 78 to 73, as 73 + 22 + 5 = 100. Position 0 is
  // left to the test after the loop.
  std::size_t end = tail.size() - EndLength;
  while (end > 0 && !isEnd(end)) --end;
  if (!isEnd(end)) return false;
  const std::uint64_t endOffset = size - tailLength + end;
  length = Get32(Bytes(tail, end + 12));
  offset = Get32(Bytes(tail, end + 16));
  if ((offset == 0xFFFFFFFF || length == 0xFFFFFFFF) && endOffset >= Zip64LocatorLength) {
    std::string locator;
    std::string zip64End;
    if (!ReadAt(descriptor, endOffset - Zip64LocatorLength, Zip64LocatorLength, locator) ||
        Get32(Bytes(locator)) != Zip64LocatorSignature ||
        !ReadAt(descriptor, Get64(Bytes(locator, 8)), Zip64EndLength, zip64End) ||
        Get32(Bytes(zip64End)) != Zip64EndSignature) {
      return false;
    }
    length = Get64(Bytes(zip64End, 40));
    offset = Get64(Bytes(zip64End, 48));
  }
  return length <= MaxDirectoryLength && offset + length <= size;
}

// One central header: its stored name, where its extra fields lie in the
// directory, and the local header's offset.
struct CentralHeader {
  std::string name;
  std::size_t extraStart = 0;
  std::size_t extraLength = 0;
  std::uint64_t localOffset = 0;
  // Of the whole header with name, extra fields and comment: the step to the next one, at least 46
  // once a header has been read, so the walks advance.
  std::size_t length = 0;
};

// Calls visit(id, position of the id, data, size) for each extra field.
template <typename Visit>
void ForEachExtraField(const std::string& bytes, std::size_t start, std::size_t length,
                       Visit visit) {
  // A field running past the end stops the walk, and fewer than 4 bytes left over are ignored.
  std::size_t position = start;
  while (position + 4 <= start + length) {
    const std::uint16_t id = Get16(Bytes(bytes, position));
    const std::uint16_t size = Get16(Bytes(bytes, position + 2));
    if (position + 4 + size > start + length) return;
    visit(id, position, Bytes(bytes, position + 4), size);
    position += 4 + std::size_t{size};
  }
}

bool ReadCentralHeader(const std::string& directory, std::size_t at, CentralHeader& header) {
  if (at + CentralLength > directory.size() || Get32(Bytes(directory, at)) != CentralSignature) {
    return false;
  }
  const std::size_t nameLength = Get16(Bytes(directory, at + 28));
  header.extraLength = Get16(Bytes(directory, at + 30));
  const std::size_t commentLength = Get16(Bytes(directory, at + 32));
  header.length = CentralLength + nameLength + header.extraLength + commentLength;
  if (at + header.length > directory.size()) return false;
  header.name = directory.substr(at + CentralLength, nameLength);
  header.extraStart = at + CentralLength + nameLength;
  header.localOffset = Get32(Bytes(directory, at + 42));
  if (header.localOffset == 0xFFFFFFFF) {
    // The ZIP64 field holds, in order, only the values its header could not.
    std::size_t skipped = 0;
    // The uncompressed and compressed sizes come before the offset, 8 bytes each, when they are
    // all ones in the header too. With both, the offset is read at 16 and the field must have at
    // least 24 bytes.
    if (Get32(Bytes(directory, at + 24)) == 0xFFFFFFFF) skipped += 8;
    if (Get32(Bytes(directory, at + 20)) == 0xFFFFFFFF) skipped += 8;
    ForEachExtraField(directory, header.extraStart, header.extraLength,
                      [&](std::uint16_t id, std::size_t, const unsigned char* data, std::size_t size) {
                        if (id == Zip64Field && size >= skipped + 8) {
                          header.localOffset = Get64(data + skipped);
                        }
                      });
  }
  return true;
}

bool ReadCentralDirectory(int descriptor, std::string& directory) {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  return FindCentralDirectory(descriptor, offset, length) &&
         ReadAt(descriptor, offset, static_cast<std::size_t>(length), directory);
}

// Low byte first, as ZIP stores numbers. The id keeps its two bytes, so no size or offset in the
// archive changes.
bool WriteId(int descriptor, std::uint64_t offset, std::uint16_t id) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(id & 0xFF),
                                  static_cast<unsigned char>(id >> 8)};
  return pwrite(descriptor, bytes, 2, static_cast<off_t>(offset)) == 2;
}

}  // namespace

// One version byte, the CRC-32 of the stored name with its low byte first, then the UTF-8 name.
// The checksum lets a reader tell whether the header's name still is the one this path was made
// for.
std::string UnicodePathData(std::string_view storedName, std::string_view utf8Name) {
  const auto crc =
      static_cast<std::uint32_t>(libdeflate_crc32(0, storedName.data(), storedName.size()));
  std::string data(1, '\x01');
  for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<char>((crc >> shift) & 0xFF));
  data.append(utf8Name);
  return data;
}

std::string UnicodePathFor(std::string_view hostName, std::string_view dosName) {
  if (EqualIgnoringAsciiCase(hostName, Utf8FromCodePage437(dosName))) return std::string();
  return UnicodePathData(dosName, hostName);
}

// Names come in directory order as stored bytes, not decoded. After a false return they may still
// hold the entries read before the bad header.
bool ReadStoredNames(int descriptor, std::vector<std::string>& names) {
  names.clear();
  std::string directory;
  if (!ReadCentralDirectory(descriptor, directory)) return false;
  CentralHeader header;
  for (std::size_t at = 0; at < directory.size(); at += header.length) {
    if (!ReadCentralHeader(directory, at, header)) return false;
    names.push_back(header.name);
  }
  return true;
}

// Needs a descriptor open for reading and writing. Changes are written as the walk goes, so a
// false return can leave some fields with the new id and others with the old.
bool RelabelExtraFields(int descriptor, std::uint16_t from, std::uint16_t to) {
  std::uint64_t directoryOffset = 0;
  std::uint64_t directoryLength = 0;
  std::string directory;
  if (!FindCentralDirectory(descriptor, directoryOffset, directoryLength) ||
      !ReadAt(descriptor, directoryOffset, static_cast<std::size_t>(directoryLength), directory)) {
    return false;
  }
  bool written = true;
  // Gives the fields their new id; true when there was one.
  const auto relabel = [&](const std::string& bytes, std::uint64_t base, std::size_t start,
                           std::size_t length) {
    bool found = false;
    ForEachExtraField(bytes, start, length,
                      [&](std::uint16_t id, std::size_t position, const unsigned char*, std::size_t) {
                        if (id != from) return;
                        found = true;
                        // WriteId stands first so that a failed write does not keep later ones
                        // from being tried; written stays false after the first failure.
                        written = WriteId(descriptor, base + position, to) && written;
                      });
    return found;
  };
  CentralHeader header;
  for (std::size_t at = 0; at < directory.size(); at += header.length) {
    if (!ReadCentralHeader(directory, at, header)) return false;
    if (!relabel(directory, directoryOffset, header.extraStart, header.extraLength)) continue;
    std::string local;
    if (!ReadAt(descriptor, header.localOffset, LocalLength, local) ||
        Get32(Bytes(local)) != LocalSignature) {
      return false;
    }
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so its fixed part is read first and then the whole.
    const std::size_t nameLength = Get16(Bytes(local, 26));
    const std::size_t extraLength = Get16(Bytes(local, 28));
    if (!ReadAt(descriptor, header.localOffset, LocalLength + nameLength + extraLength, local)) {
      return false;
    }
    relabel(local, header.localOffset, LocalLength + nameLength, extraLength);
  }
  return written;
}
