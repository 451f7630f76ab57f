// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/held_run.h"
#include "support/run_binary.h"

namespace {

// What the pipeline proves and then deletes, held back at one instant while
// another program acts, with the real binaries.
class ProvenDeleteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"src", "out", "out2"}) mkdir((root / name).c_str(), 0755);
  }

  RunResult Run(const std::string& directory, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.directory = root / directory;
    options.unset = {"COMSPEC"};
    return RunProgramForTest(ZIPLARK_BINARY, arguments, options);
  }

  TemporaryDirectory root;
};

const std::string Proven = std::string(30000, 'p') + "the version proven";
const std::string Newer = std::string(20000, 'n') + "a version saved later";

void WriteThrough(const std::string& path, int flags, off_t offset, const std::string& bytes) {
  const int descriptor = open(path.c_str(), flags);
  if (descriptor < 0 || pwrite(descriptor, bytes.data(), bytes.size(), offset) !=
                            static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  close(descriptor);
}

TEST_F(ProvenDeleteTest, OnlyTheFileTheProofReadIsDeleted) {
  struct Case {
    const char* name;
    SyscallHold hold;
    std::function<void()> action;  // while the run is held
    int exitCode;
    // Everything the source directory holds after the run.
    std::vector<std::pair<std::string, std::string>> after;
  };
  const std::string source = root / "src/song.mod";
  std::string rewritten = Proven;
  rewritten.replace(0, 9, "REWRITTEN");
  const std::vector<Case> cases = {
      {"a newer version renamed over the source",
       {SyscallHold::Kind::Removal, "song.mod"},
       [&] {
         WriteFile(source + ".new", Newer);
         std::rename((source + ".new").c_str(), source.c_str());
       },
       1,
       {{"song.mod", Newer}}},
      {"an append",
       {SyscallHold::Kind::Removal, "song.mod"},
       [&] { WriteThrough(source, O_WRONLY | O_APPEND, 0, "appended"); },
       1,
       {{"song.mod", Proven + "appended"}}},
      {"a rewrite in place",
       {SyscallHold::Kind::Removal, "song.mod"},
       [&] { WriteThrough(source, O_WRONLY, 0, "REWRITTEN"); },
       1,
       {{"song.mod", rewritten}}},
      // The open after the one that asks whether the source is its archive.
      {"a file named as the DOS name is spelled",
       {SyscallHold::Kind::Reading, "song.mod", 2},
       [&] { WriteFile(root / "src/SONG.MOD", Newer); },
       0,
       {{"SONG.MOD", Newer}}},
  };
  for (const Case& c : cases) {
    WriteFile(source, Proven);
    unlink((root / "src/SONG.MOD").c_str());
    unlink((root / "out/SONG.ZIP").c_str());
    RunOptions options;
    options.directory = root / "src";
    options.unset = {"COMSPEC"};
    bool held = false;
    RunResult result =
        RunHeldAtSyscall(ZIPLARK_BINARY, {"mod", "../out"}, options, c.hold, c.action, held);
    EXPECT_TRUE(held) << c.name;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.output << result.errors;
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.after) {
      names.push_back(name);
      EXPECT_TRUE(ReadFile(root / ("src/" + name)) == bytes) << c.name << ": " << name;
    }
    EXPECT_EQ(NamesInDirectory(root / "src"), names) << c.name;
    EXPECT_TRUE(ShellOutput("unzip -p " + root / "out/SONG.ZIP" + " SONG.MOD") == Proven) << c.name;
  }
}

// "cd out && ziplark zip ../out2" while a run in src writes its archives
// into out: the second run proves SONG.ZIP, the first puts a newer SONG.ZIP
// in its place, and that one holds the only copy of its source.
TEST_F(ProvenDeleteTest, ARunPackingAnotherRunsDestinationKeepsTheNewerArchive) {
  // The newer archive adds SONG.MOD to the one of SONG.WAV: PKZIP puts no
  // other bytes in place of an entry of the same name.
  WriteFile(root / "src/song.wav", Proven);
  ASSERT_EQ(Run("src", {"wav", "../out"}).exitCode, 0);
  WriteFile(root / "src/song.mod", Newer);
  RunOptions options;
  options.directory = root / "out";
  options.unset = {"COMSPEC"};
  bool held = false;
  RunResult result = RunHeldAtSyscall(
      ZIPLARK_BINARY, {"zip", "../out2"}, options, {SyscallHold::Kind::Removal, "SONG.ZIP"},
      [&] {
        _exit(Run("src", {"mod", "../out"}).exitCode);
      },
      held);
  EXPECT_TRUE(held);
  EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
  EXPECT_FALSE(FileExists(root / "src/song.mod"));
  EXPECT_TRUE(ShellOutput("unzip -p " + root / "out/SONG.ZIP" + " SONG.MOD") == Newer);
  EXPECT_EQ(NamesInDirectory(root / "out"), std::vector<std::string>{"SONG.ZIP"});
}

}  // namespace
