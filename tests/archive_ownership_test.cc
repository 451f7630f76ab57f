#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// What a run may touch, through the real ziplark: files in the destination
// that are not its archives, and whatever a link under an archive's name
// leads to, keep their bytes.
class ArchiveOwnershipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"c", "out", "else"}) std::filesystem::create_directory(root / name);
  }
  RunResult Ziplark(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.directory = root / "c";
    options.unset = {"COMSPEC"};
    return RunProgramForTest(ZIPLARK_BINARY, arguments, options);
  }
  TemporaryDirectory root;
};

TEST_F(ArchiveOwnershipTest, FilesBesideANewArchiveStay) {
  WriteFile(root / "c/song.mod", "d");
  WriteFile(root / "out/SONG.ZIP.backup", "precious");
  WriteFile(root / "out/SONG.ZIP.old123", "v");
  const RunResult run = Ziplark({"mod", "../out"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadFile(root / "out/SONG.ZIP.backup"), "precious");
  EXPECT_EQ(ReadFile(root / "out/SONG.ZIP.old123"), "v");
  EXPECT_EQ(ShellOutput("unzip -p " + (root / "out/SONG.ZIP") + " SONG.MOD"), "d");
}

// The link's target may be another source of the same run: its bytes must
// not become the archive, and no source goes whose archive was refused.
TEST_F(ArchiveOwnershipTest, AnArchiveNameThatIsALinkStopsTheRunWithNothingLost) {
  WriteFile(root / "c/other.txt", "other");
  ASSERT_EQ(RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "ZED", "OTHER.TXT"},
                              RunOptions{root / "c", {}, {}})
                .exitCode,
            0);
  std::filesystem::rename(root / "c/ZED.ZIP", root / "c/zed.mod");
  const std::string zed = ReadFile(root / "c/zed.mod");
  WriteFile(root / "c/song.mod", "the song");
  for (const std::string target : {"../c/zed.mod", "../else/missing.zip"}) {
    std::filesystem::remove(root / "out/SONG.ZIP");
    std::filesystem::create_symlink(target, root / "out/SONG.ZIP");
    const RunResult run = Ziplark({"mod", "../out"});
    EXPECT_EQ(run.exitCode, 1) << target << ": " << run.output;
    EXPECT_NE(run.output.find("for error: 15"), std::string::npos) << target << ": " << run.output;
    EXPECT_EQ(std::filesystem::read_symlink(root / "out/SONG.ZIP"), target);
    EXPECT_EQ(ReadFile(root / "c/song.mod"), "the song") << target;
    EXPECT_TRUE(ReadFile(root / "c/zed.mod") == zed) << target;
  }
}

}  // namespace
