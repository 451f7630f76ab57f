// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/run_binary.h"

namespace {

// An archive whose other entry fails its CRC-32: the source's own entry is
// sound, but the archive as a whole is one that unzip rejects, and no
// archiver stands between (the interpreter does nothing). The source must stay.
TEST(WholeArchiveProofTest, AnArchiveWithACorruptEntryDoesNotProveTheSource) {
  TemporaryDirectory root;
  mkdir((root / "src").c_str(), 0755);
  mkdir((root / "arc").c_str(), 0755);
  WriteFile(root / "KEEP.TXT", "old data that the archive holds");
  WriteFile(root / "SONG.MOD", "precious");
  ShellOutput("cd " + root.Path() + " && zip -q -0 -X arc/SONG.ZIP KEEP.TXT SONG.MOD");
  std::string archive = ReadFile(root / "arc/SONG.ZIP");
  // Stored, so the data starts behind the 30-byte header, the name and the extra field.
  std::size_t data =
      30 + static_cast<unsigned char>(archive[26]) + static_cast<unsigned char>(archive[28]);
  archive[data + 3] ^= 0x55;
  WriteFile(root / "arc/SONG.ZIP", archive);
  WriteFile(root / "src/song.mod", "precious");

  RunOptions options;
  options.directory = root / "src";
  options.set = {{"COMSPEC", "/bin/true"}};
  RunResult result = RunProgramForTest(ZIPLARK_BINARY, {"mod", "..\\arc"}, options);

  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_EQ(ReadFile(root / "src/song.mod"), "precious");
  EXPECT_NE(result.output.find("ARCHIVED FILE not found before current file deletion!"),
            std::string::npos)
      << result.output;
}

}  // namespace
