// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// A source directory and a destination beside it, with the real binaries.
class PipelineTest : public ::testing::Test {
 protected:
  // Each test gets its own root with src and arc side by side. Both must exist before Run, because
  // src is the program's working directory and most tests name arc as the destination.
  void SetUp() override {
    mkdir((root / "src").c_str(), 0755);
    mkdir((root / "arc").c_str(), 0755);
  }

  std::string Source(const std::string& name) const { return root / ("src/" + name); }
  std::string Archive(const std::string& name) const { return root / ("arc/" + name); }

  // Runs the program from inside src, so a destination of "../arc" means the sibling directory.
  // COMSPEC is unset so that the tester's own environment cannot choose the interpreter; a test
  // that needs a particular one passes it through set.
  RunResult Run(const std::vector<std::string>& arguments,
                std::vector<std::pair<std::string, std::string>> set = {}) {
    RunOptions options;
    options.directory = root / "src";
    options.set = std::move(set);
    options.unset = {"COMSPEC"};
    return RunProgramForTest(ZIPLARK_BINARY, arguments, options);
  }

  // An interpreter that does nothing but run the given shell body.
  std::string FakeInterpreter(const std::string& body) {
    // The path is fixed, so a second call within one test replaces the script of the first. Tests
    // that need two scripts at once must write the other one themselves.
    std::string path = root / "fake-interpreter";
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    return path;
  }

  TemporaryDirectory root;
};

TEST_F(PipelineTest, ArchivesEveryFileWithItsSameBaseFilesAndTheDescription) {
  WriteFile(Source("song.mod"), std::string(50000, 'a') + "song");
  WriteFile(Source("song.txt"), "notes for the song");
  WriteFile(Source("intro.mod"), "intro data");
  WriteFile(Source("keep.txt"), "not ours");
  RunResult result = Run({"mod", "../arc"});
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;

  EXPECT_FALSE(FileExists(Source("song.mod")));
  EXPECT_FALSE(FileExists(Source("intro.mod")));
  // song.txt is packed because it shares the base name song, but only files matching the mod
  // argument are deleted. keep.txt has no mod file of its base name and takes no part.
  EXPECT_TRUE(FileExists(Source("song.txt")));
  EXPECT_TRUE(FileExists(Source("keep.txt")));
  EXPECT_FALSE(FileExists(Source("FILE_ID.DIZ")));
  for (const char* archive : {"SONG.ZIP", "INTRO.ZIP"}) {
    EXPECT_NE(ShellOutput("unzip -t " + Archive(archive)).find("No errors detected"),
              std::string::npos);
  }
  // Sorting makes the check independent of the order of members in the archive. The names are
  // upper case although the sources were written in lower case.
  std::string listing = ShellOutput("zipinfo -1 " + Archive("SONG.ZIP") + " | sort");
  EXPECT_EQ(listing, "FILE_ID.DIZ\nSONG.MOD\nSONG.TXT\n");
  EXPECT_EQ(ShellOutput("unzip -p " + Archive("SONG.ZIP") + " FILE_ID.DIZ"), "MOD sound file\r\n");
  EXPECT_EQ(ShellOutput("unzip -p " + Archive("SONG.ZIP") + " SONG.MOD"),
            std::string(50000, 'a') + "song");

  // The banner's bottom border is the last row; the summary stands five above it.
  std::vector<std::string> lines = Lines(result.output);
  // Stops the test before the unsigned subtraction below, which would wrap to a huge index if
  // there were fewer than six lines.
  ASSERT_GE(lines.size(), 6u);
  std::string progress = lines[lines.size() - 6];
  EXPECT_TRUE(progress.starts_with("Record: 2: All records processed! Start: ")) << progress;
  // The prefix is 11 characters, so the row is 71 long. The text up to "Start: " fills columns 0
  // to 40, the start value 41 to 51, "  Stop: " 52 to 59 and the stop value 60 to 70. A shorter
  // row must end the test here, since substr throws when it starts past the end.
  ASSERT_EQ(progress.size(), std::string("Record: 2: ").size() + 60) << progress;
  EXPECT_EQ(progress.substr(52, 8), "  Stop: ");
}

TEST_F(PipelineTest, HandsTheInterpreterTheCommandTailsByteForByte) {
  // Written in reverse order, while the expected log has A before B.
  WriteFile(Source("b.mod"), "b");
  WriteFile(Source("a.mod"), "a");
  std::string log = root / "tails.log";
  // printf repeats its format for each argument, so every argument ends in a bar and the echo
  // closes the line. The exec then passes the same arguments to the real interpreter, whose exit
  // status becomes the script's; without it nothing would be archived and the run would fail.
  std::string recorder = FakeInterpreter("printf '%s|' \"$@\" >> " + log + "; echo >> " + log +
                                         "; exec " DOSCMD_BINARY " \"$@\"");
  RunResult result = Run({"mod", "..\\arc"}, {{"COMSPEC", recorder}});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // The tails are split at blanks into the interpreter's arguments.
  EXPECT_EQ(ReadFile(log),
            "/C|ATTRIB|-R|A.MOD|\n"
            "/C|PKZIP.EXE|-a|-ex|..\\ARC\\A|A.*|FILE_ID.DIZ|>|NUL|\n"
            "/C|ATTRIB|-R|B.MOD|\n"
            "/C|PKZIP.EXE|-a|-ex|..\\ARC\\B|B.*|FILE_ID.DIZ|>|NUL|\n");
}

TEST_F(PipelineTest, ReadOnlySourcesAreMadeWritableAndDeleted) {
  WriteFile(Source("locked.mod"), "locked");
  chmod(Source("locked.mod").c_str(), 0444);
  // With no destination given, the archive is put beside the source.
  RunResult result = Run({"mod"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(FileExists(Source("locked.mod")));
  EXPECT_TRUE(FileExists(Source("LOCKED.ZIP")));
}

TEST_F(PipelineTest, AFailureOnTheThirdFileStopsTheRunThere) {
  for (char c = 'a'; c <= 'j'; ++c)
    WriteFile(Source(std::string(1, c) + ".mod"), std::string(100, c));
  mkdir(Archive("C.ZIP").c_str(),
        0755);  // the archiver cannot write an archive where a directory is
  RunResult result = Run({"mod", "../arc"});
  EXPECT_EQ(result.exitCode, 1) << result.output;
  EXPECT_FALSE(FileExists(Source("a.mod")));
  EXPECT_FALSE(FileExists(Source("b.mod")));
  for (char c = 'c'; c <= 'j'; ++c)
    EXPECT_TRUE(FileExists(Source(std::string(1, c) + ".mod"))) << c;
  // The count includes the file that failed: a and b succeed, c fails, and d to j are not reached,
  // which gives 3 of 10.
  EXPECT_NE(result.output.find("3 files out of 10 were processed!"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Program has aborted"), std::string::npos);
  EXPECT_FALSE(FileExists(Source("FILE_ID.DIZ")));
}

TEST_F(PipelineTest, EachFailureKeepsTheSourceAndReportsItsNumber) {
  // All of a case's lines must appear in the output, in any order.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    std::string destination;
    std::vector<std::string> lines;
  };
  std::string silent = FakeInterpreter("exit 0");
  std::string killed = root / "killed";
  // Written by hand because FakeInterpreter would overwrite the silent script. The shell sends
  // SIGTERM to itself, so it ends without an exit code; the expected 256 lies just above the 0 to
  // 255 an ordinary exit can give.
  WriteFile(killed, "#!/bin/sh\nkill -TERM $$\n");
  chmod(killed.c_str(), 0755);
  std::vector<Case> cases = {
      {"missing destination",
       {},
       "../nowhere",
       {"See your DOS manual or contact author for error: 15"}},
      {"empty COMSPEC", {{"COMSPEC", ""}}, "../arc", {"FILE NOT FOUND error or"}},
      {"child killed by a signal",
       {{"COMSPEC", killed}},
       "../arc",
       {"See your DOS manual or contact author for error: 256"}},
      {"archiver that returns 0 and writes nothing",
       {{"COMSPEC", silent}},
       "../arc",
       {"FILE NOT FOUND error or", "ARCHIVED FILE not found before current file deletion!"}},
  };
  for (const Case& c : cases) {
    WriteFile(Source("song.mod"), "precious");
    RunResult result = Run({"mod", c.destination}, c.environment);
    EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.output;
    EXPECT_EQ(ReadFile(Source("song.mod")), "precious") << c.name;
    EXPECT_NE(result.output.find("1 files out of 1 were processed!"), std::string::npos) << c.name;
    for (const std::string& line : c.lines) {
      EXPECT_NE(result.output.find(line), std::string::npos) << c.name << ": " << line << "\n"
                                                             << result.output;
    }
  }
}

TEST_F(PipelineTest, AnOldArchiveWithoutTheFileDoesNotProveIt) {
  WriteFile(Source("song.mod"), "precious");
  WriteFile(Source("other.txt"), "other");
  // The slash binds tighter than the plus, so the path is joined before the command string is
  // built. The archive is valid but holds only other.txt, so neither its existence nor the silent
  // interpreter's 0 may count as proof that song.mod was stored.
  ShellOutput("cd " + root / "src" + " && zip -q ../arc/SONG.ZIP other.txt");
  std::string silent = FakeInterpreter("exit 0");
  RunResult result = Run({"mod", "../arc"}, {{"COMSPEC", silent}});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(ReadFile(Source("song.mod")), "precious");
  EXPECT_NE(result.output.find("ARCHIVED FILE not found before current file deletion!"),
            std::string::npos);
}

TEST_F(PipelineTest, AnArchiveThatIsItsOwnSourceIsKept) {
  WriteFile(Source("other.txt"), "other");
  ShellOutput("cd " + root / "src" + " && zip -q mine.zip other.txt");
  std::string before = ReadFile(Source("mine.zip"));
  // Without a destination, the archive for mine.zip would be the source itself, and deleting the
  // source afterwards would lose the only copy. The run still counts as a success.
  RunResult result = Run({"zip"});
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(FileExists(Source("mine.zip")));
  EXPECT_NE(ShellOutput("unzip -t " + Source("mine.zip")).find("No errors detected"),
            std::string::npos);
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. A missing file gives
// 0, which matches none of the modes expected here.
unsigned ModeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// A link is archived as the file it names, and only the link is removed; the
// file it names, outside, keeps its mode whatever ATTRIB is asked to do.
TEST_F(PipelineTest, ALinkIsArchivedAsTheFileItNamesWhichIsNeverChanged) {
  struct Case {
    const char* name;
    bool symbolic;
    int exitCode;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"symbolic link", true, 0, "All records processed!"},
      // Another name of the same file: clearing read-only would change it outside.
      {"hard link", false, 1, "File is still set to \"read only\""},
  };
  mkdir((root / "else").c_str(), 0755);
  for (const Case& c : cases) {
    std::string target = root / "else/t.dat";
    WriteFile(target, "the file outside");
    chmod(target.c_str(), 0444);
    if (c.symbolic) {
      // A relative link is resolved from the directory that holds it, so the target is given as
      // seen from src.
      ASSERT_EQ(symlink("../else/t.dat", Source("a.mod").c_str()), 0);
    } else {
      ASSERT_EQ(link(target.c_str(), Source("a.mod").c_str()), 0);
    }
    RunResult result = Run({"mod", "../arc"});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.output;
    EXPECT_NE(result.output.find(c.line), std::string::npos) << c.name << "\n" << result.output;
    EXPECT_EQ(ModeOf(target), 0444u) << c.name;
    EXPECT_EQ(ReadFile(target), "the file outside") << c.name;
    // The name in src must be gone after a success and still there after a failure.
    EXPECT_EQ(FileExists(Source("a.mod")), c.exitCode != 0) << c.name;
    if (c.exitCode == 0) {
      EXPECT_EQ(ShellOutput("unzip -p " + Archive("A.ZIP") + " A.MOD"), "the file outside")
          << c.name;
    }
    // A leftover a.mod would make the next symlink or link call fail. The results are not checked,
    // because a name may already be gone.
    unlink(Source("a.mod").c_str());
    unlink(target.c_str());
    unlink(Archive("A.ZIP").c_str());
  }
}

// A source whose file fails keeps the mode it had before ATTRIB, but only
// when it is still the same file: a new file in its place is not touched.
TEST_F(PipelineTest, AFailingSourceKeepsTheModeItHad) {
  struct Case {
    const char* name;
    std::string archiver;  // the interpreter's body for the PKZIP command
    bool archiveIsDirectory;
    unsigned mode;
  };
  const std::vector<Case> cases = {
      {"archiver fails", "exec " DOSCMD_BINARY " \"$@\"", true, 0444},
      {"proof fails", "exit 0", false, 0444},
      {"source replaced", "rm -f A.MOD a.mod; echo new > a.mod; chmod 600 a.mod", false, 0600},
  };
  for (const Case& c : cases) {
    WriteFile(Source("a.mod"), "locked");
    chmod(Source("a.mod").c_str(), 0444);
    if (c.archiveIsDirectory) mkdir(Archive("A.ZIP").c_str(), 0755);
    // The second argument is the command, as the first is /C. ATTRIB really runs, so the read-only
    // mode has been cleared by the time the case's own body makes the archiving step fail.
    std::string interpreter = FakeInterpreter(
        "if [ \"$2\" = ATTRIB ]; then exec " DOSCMD_BINARY " \"$@\"; fi\n" + c.archiver);
    RunResult result = Run({"mod", "../arc"}, {{"COMSPEC", interpreter}});
    EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.output;
    EXPECT_NE(result.output.find("1 files out of 1 were processed!"), std::string::npos) << c.name;
    // The first two cases must get 0444 back after ATTRIB cleared it. In the third, the new file
    // must keep its own 0600; restoring by name alone would turn it into 0444.
    EXPECT_EQ(ModeOf(Source("a.mod")), c.mode) << c.name;
    unlink(Source("a.mod").c_str());
    // Removes the directory that blocked the archiver, so that the next case fails for its own
    // reason.
    rmdir(Archive("A.ZIP").c_str());
  }
}

}  // namespace
