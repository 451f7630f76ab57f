// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_ZIP_FORMAT_H_
#define ZIPLARK_DOSVIEW_ZIP_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

// The ZIP records' signatures, fixed sizes and little-endian numbers, for
// the code that reads archives byte by byte and the code that writes them.

constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t EndRecordSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndRecordSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;

// The records' sizes without their names, extra fields and comments.
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t EndRecordSize = 22;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t Zip64EndRecordSize = 56;
constexpr std::size_t MaxCommentLength = 0xFFFF;

// The extra field that holds the values a header marks 0xFFFFFFFF.
constexpr std::uint16_t Zip64ExtraField = 0x0001;

inline std::uint16_t ReadLittle16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}
inline std::uint32_t ReadLittle32(const unsigned char* bytes) {
  return ReadLittle16(bytes) | static_cast<std::uint32_t>(ReadLittle16(bytes + 2)) << 16;
}
inline std::uint64_t ReadLittle64(const unsigned char* bytes) {
  return ReadLittle32(bytes) | static_cast<std::uint64_t>(ReadLittle32(bytes + 4)) << 32;
}

inline void AppendLittle16(std::vector<unsigned char>& out, std::uint16_t value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}
inline void AppendLittle32(std::vector<unsigned char>& out, std::uint32_t value) {
  AppendLittle16(out, static_cast<std::uint16_t>(value));
  AppendLittle16(out, static_cast<std::uint16_t>(value >> 16));
}

// True when an end record begins at in the file's last length bytes and
// its comment runs to their end exactly.
inline bool IsEndRecordAt(const unsigned char* tail, std::size_t length, std::size_t at) {
  return at + EndRecordSize <= length && ReadLittle32(tail + at) == EndRecordSignature &&
         at + EndRecordSize + ReadLittle16(tail + at + 20) == length;
}

// Where the end record begins in the file's last length bytes, searched
// back from their end: the first end record found, or with onlyLast the
// last signature when it is one (as unzip takes it); length when none is.
inline std::size_t FindEndRecord(const unsigned char* tail, std::size_t length, bool onlyLast) {
  for (std::size_t at = length < EndRecordSize ? 0 : length - EndRecordSize + 1; at-- > 0;) {
    if (ReadLittle32(tail + at) != EndRecordSignature) continue;
    if (IsEndRecordAt(tail, length, at)) return at;
    if (onlyLast) break;
  }
  return length;
}

#endif  // ZIPLARK_DOSVIEW_ZIP_FORMAT_H_
