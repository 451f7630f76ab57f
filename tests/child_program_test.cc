// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/break_watch.h"
#include "dos/dos.h"
#include "support/run_binary.h"

namespace {

// Runs small shell scripts through RunProgram and checks what it returns and what ChildExitWord
// then tells about the child's end. RunProgram returns 0 once the child was launched, whatever its
// exit code, and an error number when it was not. ChildExitWord must be read after the run and
// gives its value once, then 0. The scripts and their output live in the fixture's temporary
// directory.
class ChildProgramTest : public ::testing::Test {
 protected:
  // An executable shell script with the given body.
  std::string Script(const std::string& name, const std::string& body) {
    std::string path = directory_ / name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the launch would fail with 5, like the file "plain" below.
    chmod(path.c_str(), 0755);
    return path;
  }

  TemporaryDirectory directory_;
};

TEST_F(ChildProgramTest, LaunchFailuresBecomeDosErrorNumbers) {
  WriteFile(directory_ / "plain", "#!/bin/sh\nexit 0\n");
  chmod((directory_ / "plain").c_str(), 0644);
  WriteFile(directory_ / "garbage", std::string("\x01\x02\x03 no program at all\n"));
  chmod((directory_ / "garbage").c_str(), 0755);
  // A program path from the environment is cut like a DOS path.
  std::string beyondDosPath = Script(std::string(80, 'p'), "exit 0");
  // A missing last name gives 2, while a missing directory, or a file standing where a directory
  // should be, gives 3. A file without the execute bit and a directory both give 5. The garbage
  // file may be executed but has no format the system can load, which gives 11.
  const std::vector<std::pair<std::string, int>> cases = {
      {"", 2},
      {directory_ / "missing", 2},
      {directory_ / "nosuch/program", 3},
      {directory_ / "plain/program", 3},
      {directory_ / "plain", 5},
      {directory_.Path(), 5},
      {directory_ / "garbage", 11},
      {beyondDosPath, 2},
  };
  for (const auto& [program, expected] : cases) {
    EXPECT_EQ(RunProgram(program, "/C ATTRIB -R SONG.MOD"), expected) << program;
    EXPECT_EQ(ChildExitWord(), 0) << program;
  }
}

TEST_F(ChildProgramTest, ExitWordHoldsHowTheChildEndedAndIsReadOnce) {
  // An exit code fills the low byte, so 300 arrives as 300 - 256 = 44. A child ended by TERM, HUP
  // or QUIT gives 256, and one ended by the other signals here gives 512.
  const std::vector<std::pair<std::string, int>> cases = {
      {"exit 0", 0},          {"exit 3", 3},          {"exit 300", 44},
      {"kill -TERM $$", 256}, {"kill -HUP $$", 256},  {"kill -QUIT $$", 256},
      {"kill -KILL $$", 512}, {"kill -SEGV $$", 512}, {"kill -USR1 $$", 512},
  };
  for (const auto& [body, expected] : cases) {
    // No core files from the signals that would leave one.
    ASSERT_EQ(RunProgram(Script("child", "ulimit -c 0\n" + body), ""), 0) << body;
    EXPECT_EQ(ChildExitWord(), expected) << body;
    EXPECT_EQ(ChildExitWord(), 0) << body << ": read once";
  }
}

TEST_F(ChildProgramTest, CtrlCReachesTheChildAndEndsTheRunAfterIt) {
  // The child meets Ctrl-C with the default action; the run stops once the
  // child has ended, before anything more is done. The run watches for it
  // from its start.
  std::string program = Script("child", "kill -INT $PPID\nkill -INT $$\nexit 7");
  // The block runs in a process of its own, as it is meant to exit. The script signals its parent
  // and then itself, so "exit 7" is not reached and the word is 256. The second SwapHandlers then
  // ends the run with 255; with any other word the block would finish without exiting and the test
  // would fail.
  EXPECT_EXIT(
      {
        StartBreakWatch();
        SwapHandlers();
        RunProgram(program, "");
        if (ChildExitWord() == 256) SwapHandlers();
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(ChildProgramTest, TailIsSplitAtBlanksAndTabsAndTheEnvironmentPassesUnchanged) {
  std::string output = directory_ / "arguments";
  // printf repeats its format for each argument, so the brackets show where one word ends and the
  // next begins.
  std::string program = Script("child", "printf '[%s]' \"$@\" > " + output +
                                            "\nprintf '%s' \"$ZIPLARK_PROBE\" >> " + output);
  setenv("ZIPLARK_PROBE", "probe value", 1);
  ASSERT_EQ(RunProgram(program, "  /C\tPKZIP.EXE  -a \x82T\xE9.MOD\t "), 0);
  // With the variable gone, the second run below appends nothing after its arguments.
  unsetenv("ZIPLARK_PROBE");
  EXPECT_EQ(ChildExitWord(), 0);
  EXPECT_EQ(ReadFile(output), "[/C][PKZIP.EXE][-a][\xC3\xA9T\xCE\x98.MOD]probe value")
      << "words reach the child in UTF-8";

  std::string longTail = "A " + std::string(200, 'x');
  ASSERT_EQ(RunProgram(program, longTail), 0);
  // "A " takes two of the 126 characters, which leaves 124 of the 200 x's.
  EXPECT_EQ(ReadFile(output), "[A][" + std::string(124, 'x') + "]") << "the tail is cut to 126";
}

}  // namespace
