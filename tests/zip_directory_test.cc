// SPDX-License-Identifier: MIT
#include "dosview/zip_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/test_data.h"
#include "support/zip_bytes.h"

namespace {

std::vector<std::string> StoredNamesOf(const std::string& path) {
  std::vector<std::string> names;
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(descriptor, 0) << path;
  EXPECT_TRUE(ReadStoredNames(descriptor, names)) << path;
  close(descriptor);
  return names;
}

// The stored names are read past signatures in the comment that begin no
// end record, back to the end record whose comment ends the file.
TEST(ZipDirectoryTest, StoredNamesAreFoundPastAStraySignatureInTheComment) {
  TemporaryDirectory directory;
  WriteFile(directory / "A.TXT", "a");
  WriteFile(directory / "B.TXT", "b");
  ASSERT_EQ(
      ShellOutput("cd " + directory.Path() + " && zip -q -X SONG.ZIP A.TXT B.TXT && echo made"),
      "made\n");
  const std::string stray = std::string("PK\5\6", 4) + std::string(30, 'x');
  std::string archive = ReadFile(directory / "SONG.ZIP");
  archive[archive.size() - 2] = static_cast<char>(stray.size());
  WriteFile(directory / "STRAY.ZIP", archive + stray);
  const std::vector<std::string> names{"A.TXT", "B.TXT"};
  EXPECT_EQ(StoredNamesOf(directory / "SONG.ZIP"), names);
  EXPECT_EQ(StoredNamesOf(directory / "STRAY.ZIP"), names);
}

// A central header of name N whose local offset is 0xFFFFFFFF, with the
// given extra fields.
std::string CentralHeaderWithExtras(const std::string& extras) {
  return CentralHeaderBytes({0, 0, 0, 1, 1, "N", extras}, 0xFFFFFFFF);
}

std::string Zip64Field(const std::string& data) {
  return Little(1, 2) + Little(data.size(), 2) + data;
}

// The layout check and the name readers take a ZIP64 offset alike, and as
// libzip does: from the first ZIP64 field, known only when it holds one.
TEST(ZipDirectoryTest, AZip64OffsetComesFromTheFirstZip64Field) {
  const struct {
    std::string extras;
    bool known;
    std::uint64_t offset;
  } cases[] = {
      {Zip64Field(Little(7, 8)), true, 7},
      {Zip64Field(Little(7, 8)) + Zip64Field(Little(9, 8)), true, 7},
      {Little(0x5455, 2) + Little(1, 2) + "t" + Zip64Field(Little(7, 8)), true, 7},
      {Zip64Field(Little(7, 4)) + Zip64Field(Little(9, 8)), false, 0},
      {Little(0x5455, 2) + Little(40, 2) + "t" + Zip64Field(Little(7, 8)), false, 0},
      {"", false, 0},
  };
  for (const auto& row : cases) {
    const std::string directory = CentralHeaderWithExtras(row.extras);
    CentralHeader header;
    ASSERT_TRUE(ReadCentralHeader(directory, 0, header));
    EXPECT_EQ(header.name, "N");
    EXPECT_EQ(header.length, directory.size());
    EXPECT_EQ(header.localOffsetKnown, row.known) << row.extras.size();
    if (row.known) {
      EXPECT_EQ(header.localOffset, row.offset);
    }
  }
  CentralHeader header;
  EXPECT_FALSE(ReadCentralHeader(CentralHeaderWithExtras("").substr(1), 0, header));
}

}  // namespace
