// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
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

namespace {

struct stat StatusOf(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status;
}

// The archive is the user's: an update keeps its owner, group, mode, ACL
// and extended attributes, whoever runs it.
TEST_F(ArchiveOwnershipTest, AnUpdateKeepsTheArchivesOwnerPermissionsAndAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the archive to another user";
  WriteFile(root / "c/first.mod", "first");
  ASSERT_EQ(Ziplark({"mod", "../out"}).exitCode, 0);
  std::filesystem::rename(root / "out/FIRST.ZIP", root / "out/SONG.ZIP");
  const std::string archive = root / "out/SONG.ZIP";
  ASSERT_EQ(chown(archive.c_str(), 1234, 1234), 0);
  ASSERT_EQ(chmod(archive.c_str(), 0640), 0);
  // An ACL granting user 1235 read and write, under a mask of read only.
  const std::string acl = ShellOutput(
      "python3 -c \"import os, struct, sys\n"
      "entry = lambda tag, perm, id: struct.pack('<HHI', tag, perm, id)\n"
      "acl = struct.pack('<I', 2) + entry(1, 6, 0xFFFFFFFF) + entry(2, 6, 1235) + "
      "entry(4, 4, 0xFFFFFFFF) + entry(0x10, 4, 0xFFFFFFFF) + entry(0x20, 0, 0xFFFFFFFF)\n"
      "try:\n"
      "    os.setxattr(sys.argv[1], 'user.note', b'kept')\n"
      "    os.setxattr(sys.argv[1], 'system.posix_acl_access', acl)\n"
      "    print('set')\n"
      "except OSError as error: print(error)\" '" +
      archive + "'");
  const bool attributes = acl == "set\n";
  const struct stat before = StatusOf(archive);
  const auto attributesOf = [&archive] {
    return ShellOutput(
        "python3 -c \"import os, sys\n"
        "for name in sorted(os.listxattr(sys.argv[1])): print(name, os.getxattr(sys.argv[1], "
        "name))\" '" +
        archive + "'");
  };
  const std::string attributesBefore = attributesOf();

  WriteFile(root / "c/song.mod", "the song");
  const RunResult run = Ziplark({"mod", "../out"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const struct stat after = StatusOf(archive);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new archive took the name";
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 1234u);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  if (attributes) {
    EXPECT_EQ(attributesOf(), attributesBefore);
  } else {
    std::cout << "extended attributes not tested here: " << acl;
  }
  EXPECT_EQ(ShellOutput("unzip -Z1 '" + archive + "' | sort"),
            "FILE_ID.DIZ\nFIRST.MOD\nSONG.MOD\n");
}

// A user who may not write the archive cannot change it, nor take it over
// where the system will not let the new archive keep its owner: PKZIP
// refuses with 15, and the archive, its owner and the source stay.
TEST_F(ArchiveOwnershipTest, AUserWhoMayNotWriteTheArchiveLeavesItAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as two users";
  constexpr int Nobody = 65534;
  for (const char* name : {"", "c", "out"}) chmod((root / name).c_str(), 0777);
  WriteFile(root / "c/first.mod", "first");
  ASSERT_EQ(RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "..\\OUT\\SONG", "FIRST.MOD"},
                              RunOptions{root / "c", {}, {}})
                .exitCode,
            0);
  const std::string archive = root / "out/SONG.ZIP";
  ASSERT_EQ(chown(archive.c_str(), 1234, 1234), 0);
  const std::string before = ReadFile(archive);
  WriteFile(root / "c/song.mod", "the song");
  chmod((root / "c/song.mod").c_str(), 0666);
  struct Case {
    mode_t mode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {0644, "ZIP file is read-only: ..\\OUT\\SONG.ZIP"},
      {0666, "Can't keep the owner and permissions of ZIP file: ..\\OUT\\SONG.ZIP"},
  };
  for (const Case& test : cases) {
    ASSERT_EQ(chmod(archive.c_str(), test.mode), 0);
    RunOptions options{root / "c", {}, {}};
    options.userId = Nobody;
    const RunResult run = RunProgramForTest(
        DOSCMD_BINARY, {"/C", "PKZIP", "-a", "..\\OUT\\SONG", "SONG.MOD"}, options);
    EXPECT_EQ(run.exitCode, 15) << test.mode << ": " << run.output;
    EXPECT_NE(run.output.find(test.message), std::string::npos) << run.output;
    EXPECT_TRUE(ReadFile(archive) == before);
    EXPECT_EQ(StatusOf(archive).st_uid, 1234u);
    EXPECT_EQ(StatusOf(archive).st_mode & 07777, test.mode);
    EXPECT_EQ(NamesInDirectory(root / "out"), std::vector<std::string>{"SONG.ZIP"});
  }
}

}  // namespace
