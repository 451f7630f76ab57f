// SPDX-License-Identifier: MIT
// The layout check on whatever bytes stand in the file: it never crashes,
// and what it passes is a whole archive, ending in the end record whose
// comment reaches the end of the file, with the central directory it tells
// of before that record, and no longer passed with one byte more at either
// end.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "doscmd/archive_layout.h"
#include "fuzz_check.h"

namespace {

constexpr std::string_view EndRecordSignature = "PK\x05\x06";
constexpr std::size_t EndRecordLength = 22;

bool PassesLayoutCheck(std::string_view bytes, PlainLayout& layout) {
  const int descriptor = memfd_create("archive-layout-fuzz", MFD_CLOEXEC);
  REQUIRE(descriptor >= 0);
  REQUIRE(write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  const bool plain = ReadPlainLayout(descriptor, bytes.size(), layout);
  REQUIRE(HasPlainLayout(descriptor, bytes.size()) == plain);
  close(descriptor);
  return plain;
}

bool PassesLayoutCheck(std::string_view bytes) {
  PlainLayout layout;
  return PassesLayoutCheck(bytes, layout);
}

// The last end record signature with room for a record after it, as unzip
// takes it; the file's size when there is none.
std::size_t EndRecordAt(std::string_view bytes) {
  if (bytes.size() < EndRecordLength) return bytes.size();
  const std::size_t at = bytes.rfind(EndRecordSignature, bytes.size() - EndRecordLength);
  return at == std::string_view::npos ? bytes.size() : at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  PlainLayout layout;
  if (!PassesLayoutCheck(bytes, layout) || bytes.empty()) return 0;
  const std::size_t end = EndRecordAt(bytes);
  REQUIRE(end < bytes.size());
  const std::size_t commentLength =
      static_cast<unsigned char>(bytes[end + 20]) |
      static_cast<std::size_t>(static_cast<unsigned char>(bytes[end + 21])) << 8;
  REQUIRE(end + EndRecordLength + commentLength == bytes.size());
  REQUIRE(layout.comment == bytes.substr(end + EndRecordLength));
  REQUIRE(layout.directoryOffset + layout.directorySize <= end);
  REQUIRE(!PassesLayoutCheck(bytes + '\0'));
  REQUIRE(!PassesLayoutCheck('\0' + bytes));
  return 0;
}
