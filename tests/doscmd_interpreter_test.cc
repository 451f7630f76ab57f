// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "doscmd/command_line.h"
#include "support/run_binary.h"

namespace {

// The interpreter started as ziplark starts it: the tail split at blanks.
RunResult RunDoscmd(const TemporaryDirectory& directory, const std::string& tail) {
  std::vector<std::string> arguments;
  // Extraction skips any run of blanks, so no argument is ever empty, and "> NUL" reaches the
  // program as two arguments while ">NUL" reaches it as one.
  std::istringstream words(tail);
  for (std::string word; words >> word;) arguments.push_back(word);
  return RunProgramForTest(DOSCMD_BINARY, arguments, RunOptions{directory.Path(), {}, {}});
}

// The line goes into ParseCommandLine and the other fields are what must come out; an empty
// outputTarget or inputSource stands for no such redirection.
struct ParseCase {
  std::string line;
  std::string command;
  std::vector<std::string> arguments;
  OutputRedirection output;
  std::string outputTarget;
  std::string inputSource;
};

TEST(CommandLineTest, SplitsWordsAndRedirections) {
  // A redirection sign ends a word without a blank before it, and arguments go on after a
  // redirection: "-R X" behind "<IN.TXT" still belongs to ATTRIB. Of two outputs the later one
  // decides both mode and file, so "A >B >>C" gives Append to C. A blank line, or one with only a
  // redirection, parses with an empty command.
  const std::vector<ParseCase> cases = {
      {"PKZIP.EXE -a -ex D:\\ARC\\SONG SONG.*  FILE_ID.DIZ > NUL",
       "PKZIP.EXE",
       {"-a", "-ex", "D:\\ARC\\SONG", "SONG.*", "FILE_ID.DIZ"},
       OutputRedirection::Replace,
       "NUL",
       ""},
      {"ATTRIB -R SONG.MOD", "ATTRIB", {"-R", "SONG.MOD"}, OutputRedirection::None, "", ""},
      {"ATTRIB>NUL", "ATTRIB", {}, OutputRedirection::Replace, "NUL", ""},
      {"ATTRIB\t>>LOG.TXT <IN.TXT -R X",
       "ATTRIB",
       {"-R", "X"},
       OutputRedirection::Append,
       "LOG.TXT",
       "IN.TXT"},
      {"A >B >>C", "A", {}, OutputRedirection::Append, "C", ""},
      {"A<IN>OUT", "A", {}, OutputRedirection::Replace, "OUT", "IN"},
      {"  ", "", {}, OutputRedirection::None, "", ""},
      {"> NUL", "", {}, OutputRedirection::Replace, "NUL", ""},
  };
  for (const ParseCase& test : cases) {
    CommandLine parsed;
    // The assertion leaves the whole test at the first refused line, so the checks below read only
    // results of a successful parse.
    ASSERT_TRUE(ParseCommandLine(test.line, parsed)) << test.line;
    EXPECT_EQ(parsed.command, test.command) << test.line;
    EXPECT_EQ(parsed.arguments, test.arguments) << test.line;
    EXPECT_EQ(parsed.output, test.output) << test.line;
    EXPECT_EQ(parsed.outputTarget, test.outputTarget) << test.line;
    EXPECT_EQ(parsed.inputSource, test.inputSource) << test.line;
  }
}

TEST(CommandLineTest, RedirectionWithoutAFileIsRefused) {
  // Another sign does not count as a file name, so "ATTRIB >> <X" fails although X follows. The
  // blank in "> >X" keeps the two signs from being read as one ">>".
  for (const std::string line :
       {"ATTRIB >", "ATTRIB > ", "ATTRIB <", "ATTRIB >> <X", "ATTRIB > >X"}) {
    CommandLine parsed;
    EXPECT_FALSE(ParseCommandLine(line, parsed)) << line;
  }
}

TEST(CommandLineTest, InternalNamesIgnoreCaseDirectoryAndProgramSuffix) {
  // Either kind of slash ends the directory part. Only .EXE and .COM come off: PKZIP.BAT stays
  // whole and so cannot pass for PKZIP, and ".EXE" stays because nothing would be left of it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pkzip.exe", "PKZIP"},     {"Attrib.Com", "ATTRIB"},   {"C:\\DOS\\ATTRIB.EXE", "ATTRIB"},
      {"PKZIP", "PKZIP"},         {"PKZIP.BAT", "PKZIP.BAT"}, {".EXE", ".EXE"},
      {"bin/pkzip.EXE", "PKZIP"},
  };
  for (const auto& [word, name] : cases) EXPECT_EQ(InternalCommandName(word), name) << word;
}

class InterpreterTest : public ::testing::Test {
 protected:
  // Each test gets a fixture of its own, so a changed attribute or a LIST.TXT from one test does
  // not reach the next.
  void SetUp() override { WriteFile(directory_ / "SONG.MOD", "music"); }
  TemporaryDirectory directory_;
};

TEST_F(InterpreterTest, CommandNamesMatchIgnoringCaseAndSuffix) {
  for (const std::string name : {"ATTRIB", "attrib", "Attrib.Exe", "ATTRIB.COM"}) {
    const RunResult run = RunDoscmd(directory_, "/C " + name + " SONG.MOD");
    EXPECT_EQ(run.exitCode, 0) << name;
    EXPECT_EQ(run.output, "A          SONG.MOD\r\n") << name;
  }
  EXPECT_EQ(RunDoscmd(directory_, "/c ATTRIB SONG.MOD").exitCode, 0);
  // The command may follow the switch with no blank between them.
  EXPECT_EQ(RunDoscmd(directory_, "/CATTRIB SONG.MOD").output, "A          SONG.MOD\r\n");
}

TEST_F(InterpreterTest, UnknownCommandsAreBadCommands) {
  // ATTRIBX shows that the whole name must match, not just its beginning.
  for (const std::string line :
       {"/C FORMAT C:", "/C ATTRIB.BAT SONG.MOD", "/C PKUNZIP X", "/C ATTRIBX"}) {
    const RunResult run = RunDoscmd(directory_, line);
    EXPECT_EQ(run.exitCode, 1) << line;
    EXPECT_EQ(run.output, "Bad command or file name\r\n") << line;
  }
}

TEST_F(InterpreterTest, WithoutRunSwitchNothingRuns) {
  const RunResult run = RunDoscmd(directory_, "ATTRIB -R SONG.MOD");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("Usage"), std::string::npos);
}

TEST_F(InterpreterTest, ExitCodeIsTheCommands) {
  // 16 differs from the 1 of a bad command, so it shows the command's own code coming through.
  EXPECT_EQ(RunDoscmd(directory_, "/C PKZIP.EXE -q X SONG.MOD").exitCode, 16);
  EXPECT_EQ(RunDoscmd(directory_, "/C ATTRIB NOSUCH.MOD").exitCode, 1);
  EXPECT_EQ(RunDoscmd(directory_, "/C").exitCode, 0);
}

TEST_F(InterpreterTest, OutputGoesToNulOrToADosFile) {
  for (const std::string target : {"> NUL", ">NUL", ">nul.txt", "> \\DEV\\NUL"}) {
    const RunResult run = RunDoscmd(directory_, "/C ATTRIB SONG.MOD " + target);
    EXPECT_EQ(run.exitCode, 0) << target;
    EXPECT_EQ(run.output, "") << target;
  }
  EXPECT_EQ(RunDoscmd(directory_, "/C ATTRIB SONG.MOD > CON").output, "A          SONG.MOD\r\n");

  // These runs build on each other: the first makes LIST.TXT with one line, the second appends
  // another, the third cuts it back to one. Their order matters.
  EXPECT_EQ(RunDoscmd(directory_, "/C ATTRIB SONG.MOD >LIST.TXT").output, "");
  EXPECT_EQ(ReadFile(directory_ / "LIST.TXT"), "A          SONG.MOD\r\n");
  // The lower-case name has to find the LIST.TXT already there; a second file beside it would
  // leave the one read below unchanged.
  EXPECT_EQ(RunDoscmd(directory_, "/C ATTRIB SONG.MOD >> list.txt").exitCode, 0);
  EXPECT_EQ(ReadFile(directory_ / "LIST.TXT"), "A          SONG.MOD\r\nA          SONG.MOD\r\n");
  EXPECT_EQ(RunDoscmd(directory_, "/C ATTRIB SONG.MOD > List.Txt").exitCode, 0);
  EXPECT_EQ(ReadFile(directory_ / "LIST.TXT"), "A          SONG.MOD\r\n");
}

TEST_F(InterpreterTest, OutputThatCannotBeCreatedStopsTheCommand) {
  WriteFile(directory_ / "LOCKED.TXT", "kept");
  chmod((directory_ / "LOCKED.TXT").c_str(), 0444);
  // The targets fail for different reasons: a read-only file, replaced or appended to, a missing
  // directory, a wildcard, and the directory itself.
  for (const std::string target :
       {"> LOCKED.TXT", ">> LOCKED.TXT", "> NODIR\\OUT.TXT", "> *.TXT", ">."}) {
    // +R is chosen for the trace it would leave: had the command run, SONG.MOD would have lost the
    // write permission checked at the end.
    const RunResult run = RunDoscmd(directory_, "/C ATTRIB +R SONG.MOD " + target);
    EXPECT_EQ(run.exitCode, 1) << target;
    EXPECT_EQ(run.output, "File creation error\r\n") << target;
  }
  EXPECT_EQ(ReadFile(directory_ / "LOCKED.TXT"), "kept");
  struct stat status;
  ASSERT_EQ(stat((directory_ / "SONG.MOD").c_str(), &status), 0);
  EXPECT_NE(status.st_mode & S_IWUSR, 0u) << "the command did not run";
}

TEST_F(InterpreterTest, InputComesFromADosFileOrNul) {
  // The host's name is in lower case, so "< ANSWERS.TXT" opens it only if the case is ignored.
  WriteFile(directory_ / "answers.txt", "Y\n");
  for (const std::string source : {"< ANSWERS.TXT", "<answers.txt", "< NUL"}) {
    EXPECT_EQ(RunDoscmd(directory_, "/C ATTRIB SONG.MOD " + source).exitCode, 0) << source;
  }
  const RunResult missing = RunDoscmd(directory_, "/C ATTRIB +R SONG.MOD < NOSUCH.TXT");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.output, "File not found\r\n");
}

}  // namespace
