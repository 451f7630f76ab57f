// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"

namespace {

// A FILE_ID.DIZ that an earlier, killed run left (empty when the kill came
// between creating it and writing its line) is taken over and removed; any
// other stays untouched and the run refuses to start.
TEST(DescriptionTakeOverTest, AKilledRunsDescriptionFileIsTakenOverAndRemoved) {
  struct Case {
    std::string content;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"MOD so", true},
      {"WAV (Windows) sound file\r", true},
      {"MOD sound file\r\n", true},
      {"MOD sound file\r\nmore", false},
      {"My own notes\r\n", false},
  };
  for (const Case& c : cases) {
    TemporaryDirectory directory;
    WriteFile(directory / "FILE_ID.DIZ", c.content);
    RunOptions options;
    options.directory = directory.Path();
    // No MOD files: the setup error screen, after FILE_ID.DIZ was written.
    RunResult result = RunProgramForTest(ZIPLARK_BINARY, {"mod"}, options);
    if (c.ours) {
      EXPECT_EQ(result.exitCode, 1) << "[" << c.content << "]\n" << result.output;
      EXPECT_FALSE(FileExists(directory / "FILE_ID.DIZ")) << "[" << c.content << "]";
    } else {
      EXPECT_EQ(result.exitCode, 80) << "[" << c.content << "]\n" << result.output;
      EXPECT_EQ(ReadFile(directory / "FILE_ID.DIZ"), c.content);
    }
  }
}

RunResult RunIn(const std::string& directory, const std::vector<std::string>& arguments,
                const std::string& interpreter = DOSCMD_BINARY) {
  RunOptions options;
  options.directory = directory;
  options.set = {{"COMSPEC", interpreter}};
  return RunProgramForTest(ZIPLARK_BINARY, arguments, options);
}

std::string DescriptionIn(const std::string& archive) {
  return ShellOutput("unzip -p " + archive + " FILE_ID.DIZ");
}

// A run that is still going holds its FILE_ID.DIZ: a second run in the same
// directory, of any kind, stops at once and leaves it, and the first goes on
// with its own description.
TEST(DescriptionTakeOverTest, ALiveRunsDescriptionFileIsNeverTakenOver) {
  TemporaryDirectory root;
  mkdir((root / "src").c_str(), 0755);
  mkdir((root / "arc").c_str(), 0755);
  WriteFile(root / "src/song.mod", "song");
  WriteFile(root / "src/tune.voc", "tune");
  ASSERT_EQ(mkfifo((root / "started").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((root / "release").c_str(), 0600), 0);
  // Holds the first run inside its first child until the test lets it go.
  std::string interpreter = root / "holding-interpreter";
  WriteFile(interpreter, "#!/bin/sh\nif [ \"$2\" = ATTRIB ]; then echo > " + root / "started" +
                             "; read line < " + root / "release" +
                             "; fi\nexec " DOSCMD_BINARY " \"$@\"\n");
  chmod(interpreter.c_str(), 0755);

  RunResult first;
  std::thread firstRun([&] { first = RunIn(root / "src", {"mod", "../arc"}, interpreter); });
  ReadFile(root / "started");
  for (const char* kind : {"voc", "mod"}) {
    RunResult second = RunIn(root / "src", {kind, "../arc"});
    EXPECT_EQ(second.exitCode, 80) << kind << "\n" << second.output;
    EXPECT_EQ(ReadFile(root / "src/FILE_ID.DIZ"), "MOD sound file\r\n") << kind;
  }
  WriteFile(root / "release", "\n");
  firstRun.join();

  EXPECT_EQ(first.exitCode, 0) << first.output;
  EXPECT_EQ(DescriptionIn(root / "arc/SONG.ZIP"), "MOD sound file\r\n");
  EXPECT_EQ(ReadFile(root / "src/tune.voc"), "tune");
  EXPECT_FALSE(FileExists(root / "arc/TUNE.ZIP"));
  EXPECT_FALSE(FileExists(root / "src/FILE_ID.DIZ"));
}

// A FILE_ID.DIZ with another name elsewhere is that file too: never written.
TEST(DescriptionTakeOverTest, AHardLinkedDescriptionFileIsNeverWritten) {
  TemporaryDirectory root;
  mkdir((root / "src").c_str(), 0755);
  WriteFile(root / "notes.txt", "MOD sound file\r\n");
  ASSERT_EQ(link((root / "notes.txt").c_str(), (root / "src/FILE_ID.DIZ").c_str()), 0);
  WriteFile(root / "src/song.wav", "song");
  RunResult result = RunIn(root / "src", {"wav"});
  EXPECT_EQ(result.exitCode, 80) << result.output;
  EXPECT_EQ(ReadFile(root / "notes.txt"), "MOD sound file\r\n");
  EXPECT_TRUE(FileExists(root / "src/FILE_ID.DIZ"));
  EXPECT_EQ(ReadFile(root / "src/song.wav"), "song");
}

// Two runs of different kinds in one directory at once: every archive that
// either makes carries its own kind's description, and a run that cannot
// have FILE_ID.DIZ stops before it touches anything.
TEST(DescriptionTakeOverTest, TwoRunsInOneDirectoryNeverMixTheirDescriptions) {
  TemporaryDirectory root;
  mkdir((root / "src").c_str(), 0755);
  mkdir((root / "arc").c_str(), 0755);
  struct Kind {
    std::string ext;
    std::string description;
    RunResult result;
  };
  Kind kinds[] = {{"mod", "MOD sound file\r\n", {}},
                  {"voc", "VOC (Sound Blaster) sound file\r\n", {}}};
  const int files = 40;
  for (const Kind& kind : kinds) {
    for (int n = 0; n < files; ++n) {
      WriteFile(root / ("src/" + kind.ext.substr(0, 1) + std::to_string(n) + "." + kind.ext),
                kind.ext);
    }
  }
  std::thread other([&] { kinds[1].result = RunIn(root / "src", {"voc", "../arc"}); });
  kinds[0].result = RunIn(root / "src", {"mod", "../arc"});
  other.join();

  for (const Kind& kind : kinds) {
    const RunResult& result = kind.result;
    // A run that stops finds the other's file held (80), or sees it appear
    // between reading the directory and looking at the name (5).
    ASSERT_TRUE(result.exitCode == 0 || result.exitCode == 80 || result.exitCode == 5)
        << kind.ext << "\n"
        << result.output;
    for (int n = 0; n < files; ++n) {
      const std::string base = kind.ext.substr(0, 1) + std::to_string(n);
      std::string archiveBase = base;
      archiveBase[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(archiveBase[0])));
      const std::string archive = root / ("arc/" + archiveBase + ".ZIP");
      if (result.exitCode == 0) {
        EXPECT_EQ(DescriptionIn(archive), kind.description) << archive;
      } else {
        EXPECT_FALSE(FileExists(archive)) << archive;
        EXPECT_EQ(ReadFile(root / ("src/" + base + "." + kind.ext)), kind.ext) << base;
      }
    }
  }
  EXPECT_FALSE(FileExists(root / "src/FILE_ID.DIZ"));
}

}  // namespace
