// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_ZIP_DIRECTORY_H_
#define ZIPLARK_DOSVIEW_ZIP_DIRECTORY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The names of a ZIP file's entries as a DOS reader sees them. libzip puts
// the name of an Info-ZIP Unicode Path extra field in place of the name the
// headers store, so the 8.3 name is read here from the central directory.

// The Info-ZIP Unicode Path extra field: version 1, the CRC-32 of the name
// the header stores, then the entry's name in UTF-8.
constexpr std::uint16_t UnicodePathField = 0x7075;
std::string UnicodePathData(std::string_view storedName, std::string_view utf8Name);
// The field's data for a file, empty when its host name is its DOS name but
// for ASCII case.
std::string UnicodePathFor(std::string_view hostName, std::string_view dosName);

// One central header of a central directory held whole: its stored name,
// where its extra fields lie in the directory, the local header's offset and
// the header's length. An offset of 0xFFFFFFFF is taken from the first ZIP64
// field, as libzip takes it; localOffsetKnown is false when that field is
// missing or too short. False when the header has no signature or runs past
// the directory.
struct CentralHeader {
  std::string name;
  std::size_t extraStart = 0;
  std::size_t extraLength = 0;
  std::uint64_t localOffset = 0;
  bool localOffsetKnown = true;
  std::size_t length = 0;
};
bool ReadCentralHeader(const std::string& directory, std::size_t at, CentralHeader& header);

// The stored names of the central directory, in its order (libzip's entry
// indexes), and where asked the host name each one's Unicode Path field
// records for that stored name (empty without such a field). False when the
// file holds no central directory that reads.
bool ReadStoredNames(int descriptor, std::vector<std::string>& names,
                     std::vector<std::string>* recordedHostNames = nullptr);

#endif  // ZIPLARK_DOSVIEW_ZIP_DIRECTORY_H_
