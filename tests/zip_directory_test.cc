#include "dos/view/zip_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/test_data.h"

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

}  // namespace
