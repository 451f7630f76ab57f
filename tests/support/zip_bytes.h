// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_SUPPORT_ZIP_BYTES_H_
#define ZIPLARK_TESTS_SUPPORT_ZIP_BYTES_H_

#include <cstdint>
#include <string>

// The bytes of ZIP fields for archives the tests write by hand, so that their
// headers can say what no writer would: the low bytes of value, first.
std::string Little(std::uint64_t value, int bytes);
void Put16(std::string& out, unsigned value);
void Put32(std::string& out, std::uint32_t value);
void Put64(std::string& out, std::uint64_t value);

// What an entry's two headers say; its time, flags and attributes are 0.
struct ZipHeaderFields {
  unsigned version = 20;  // made by, and needed to extract
  unsigned method = 0;
  std::uint32_t crc = 0;
  std::uint32_t packedSize = 0;
  std::uint32_t size = 0;
  std::string name;
  std::string extra;
};

// The local header with its name and extra field, the central header with
// them, and the end record of a directory of entries, without a comment.
std::string LocalHeaderBytes(const ZipHeaderFields& fields);
std::string CentralHeaderBytes(const ZipHeaderFields& fields, std::uint32_t localOffset);
std::string EndRecordBytes(unsigned entries, std::uint32_t directorySize,
                           std::uint32_t directoryStart);

#endif  // ZIPLARK_TESTS_SUPPORT_ZIP_BYTES_H_
