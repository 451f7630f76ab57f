// SPDX-License-Identifier: MIT
#include "support/zip_bytes.h"

// Builds the raw records of a zip archive from given values, with no checks, so a test can write
// fields that disagree with the data. Little puts the lowest byte first, and the headers are
// joined from its pieces: 0x04034b50 becomes 50 4b 03 04.
std::string Little(std::uint64_t value, int bytes) {
  std::string out;
  for (int index = 0; index < bytes; ++index)
    out.push_back(static_cast<char>(value >> (8 * index)));
  return out;
}

void Put16(std::string& out, unsigned value) {
  out += Little(value, 2);
}

void Put32(std::string& out, std::uint32_t value) {
  out += Little(value, 4);
}

void Put64(std::string& out, std::uint64_t value) {
  out += Little(value, 8);
}

namespace {

// From the version needed to extract to the extra field's length, as both
// headers have them.
std::string SharedFields(const ZipHeaderFields& fields) {
  // Always 26 bytes; the flags and the time and date are zero.
  std::string out;
  Put16(out, fields.version);
  Put16(out, 0);
  Put16(out, fields.method);
  Put32(out, 0);
  Put32(out, fields.crc);
  Put32(out, fields.packedSize);
  Put32(out, fields.size);
  Put16(out, static_cast<unsigned>(fields.name.size()));
  Put16(out, static_cast<unsigned>(fields.extra.size()));
  return out;
}

}  // namespace

std::string LocalHeaderBytes(const ZipHeaderFields& fields) {
  return Little(0x04034b50, 4) + SharedFields(fields) + fields.name + fields.extra;
}

// The version is written twice, as maker and as needed to extract. The fixed part takes 46 bytes.
std::string CentralHeaderBytes(const ZipHeaderFields& fields, std::uint32_t localOffset) {
  // No comment, disk 0, no internal or external attributes.
  return Little(0x02014b50, 4) + Little(fields.version, 2) + SharedFields(fields) +
         std::string(10, '\0') + Little(localOffset, 4) + fields.name + fields.extra;
}

// Makes 22 bytes; the entry count appears twice, for this disk and in total, cut to 16 bits.
std::string EndRecordBytes(unsigned entries, std::uint32_t directorySize,
                           std::uint32_t directoryStart) {
  return Little(0x06054b50, 4) + std::string(4, '\0') + Little(entries, 2) + Little(entries, 2) +
         Little(directorySize, 4) + Little(directoryStart, 4) + Little(0, 2);
}
