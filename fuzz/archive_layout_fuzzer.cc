// The layout check on whatever bytes stand in the file: it never crashes,
// and what it passes is a whole archive, ending in the end record whose
// comment reaches the end of the file, no longer passed with one byte more
// at either end.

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

bool PassesLayoutCheck(std::string_view bytes) {
  const int descriptor = memfd_create("archive-layout-fuzz", MFD_CLOEXEC);
  REQUIRE(descriptor >= 0);
  REQUIRE(write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()));
  const bool plain = HasPlainLayout(descriptor, bytes.size());
  close(descriptor);
  return plain;
}

// The last end record signature with room for a record after it, as unzip
// takes it, starts a record whose comment ends the file.
bool EndsInEndRecord(std::string_view bytes) {
  if (bytes.size() < EndRecordLength) return false;
  const std::size_t at = bytes.rfind(EndRecordSignature, bytes.size() - EndRecordLength);
  if (at == std::string_view::npos) return false;
  const std::size_t comment = static_cast<unsigned char>(bytes[at + 20]) |
                              static_cast<std::size_t>(static_cast<unsigned char>(bytes[at + 21])) << 8;
  return at + EndRecordLength + comment == bytes.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!PassesLayoutCheck(bytes) || bytes.empty()) return 0;
  REQUIRE(EndsInEndRecord(bytes));
  REQUIRE(!PassesLayoutCheck(bytes + '\0'));
  REQUIRE(!PassesLayoutCheck('\0' + bytes));
  return 0;
}
