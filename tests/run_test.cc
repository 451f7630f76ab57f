// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "console/console_test_hooks.h"
#include "run/run_sequence.h"
#include "setup/command_line.h"
#include "support/mount.h"
#include "support/run_binary.h"
#include "support/screen_text.h"

namespace {

// Runs the real ziplark binary in a temporary directory and compares its exit code, the rows it
// writes and the files it leaves. Plain runs are read from captured output, others from a
// pseudo-terminal, and one test calls the run sequence in a forked child on a console too short
// for it. To steer what happens in the middle of a run, tests put a shell script in COMSPEC. Such
// a script sends signals or records what it was started with, and may pass the command on to the
// real interpreter. The source files are looked at afterwards because a successful run deletes
// them.
class RunTest : public ::testing::Test {
 protected:
  RunResult Run(const std::vector<std::string>& arguments, RunOptions options = {}) {
    // A case that names its own directory keeps it; only an empty one is replaced by the test's.
    if (options.directory.empty()) options.directory = directory.Path();
    return RunProgramForTest(ZIPLARK_BINARY, arguments, options);
  }
  // A run on a pseudo-terminal with a colour TERM, in the test's directory.
  TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, RunOptions options = {}) {
    // Unlike in Run, a directory set by the caller is overwritten here.
    options.directory = directory.Path();
    options.set.emplace_back("TERM", "xterm");
    return RunInTerminal(ZIPLARK_BINARY, arguments, options);
  }
  TemporaryDirectory directory;
};

// The five rows that open the setup error screens; the rows after them depend on the cause.
const std::vector<std::string> SetupErrorHead = {"", "Syntax:  Ziplark ext [path\\Destination]", "",
                                                 "The following error(s) has occurred!", ""};

// The head is taken by value, so appending to it leaves the shared SetupErrorHead as it was.
std::vector<std::string> Joined(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST_F(RunTest, NoArgumentShowsTheUsageScreen) {
  RunResult result = Run({});
  EXPECT_EQ(result.exitCode, 1);
  std::vector<std::string> rows = Lines(result.output);
  // Eleven rows: the seven compared below, one that is not compared, and the banner from index 8
  // on.
  ASSERT_EQ(rows.size(), 11u) << result.output;
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 7),
            Joined(SetupErrorHead, {"No Files were specified in the Current Directory!", ""}));
  EXPECT_TRUE(BannerAt(rows, 8)) << result.output;
}

TEST_F(RunTest, SetupErrorScreensWordTheSearchFailure) {
  const std::string advice1 =
      "If path to destination used the path\\destination must already exist";
  const std::string advice2 = "You must be in the directory where the \"ext\" files are located";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    RunOptions options;
    std::vector<std::string> details;
  };
  TemporaryDirectory unreadable;
  // Mode 0333 lets a process enter the directory but not list it, so the search itself fails
  // instead of finding nothing. Root is not held back by a mode, hence UserBoundByPermissions() in
  // that case.
  chmod(unreadable.Path().c_str(), 0333);
  std::vector<Case> cases = {
      {"no match",
       {"mod"},
       {},
       {advice1, "", advice2, "", "No MOD files found in current directory"}},
      {"two letters",
       {"dl"},
       {},
       {advice1, "", advice2, "", "No DL files found in current directory"}},
      // The extension a\b makes the pattern name a directory "*.A" that cannot exist.
      {"path in the extension", {"a\\b"}, {}, {advice1, "", advice2}},
      {"unreadable directory",
       {"xyz"},
       {unreadable.Path(), {}, {}, UserBoundByPermissions()},
       {"File access error (normally a \"read only\" error)"}},
  };
  for (const Case& c : cases) {
    RunResult result = Run(c.arguments, c.options);
    EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.output << result.errors;
    std::vector<std::string> rows = Lines(result.output);
    std::vector<std::string> expected = Joined(SetupErrorHead, c.details);
    // The details end with an empty row. For "no match" that makes 5 + 5 + 1 = 11 expected rows,
    // so 15 in all and the banner at index 12.
    expected.push_back("");
    // This has to stop the test on a mismatch: the range built next would run past the end of a
    // shorter output.
    ASSERT_EQ(rows.size(), expected.size() + 4) << c.name << "\n" << result.output;
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + expected.size()), expected)
        << c.name;
    EXPECT_TRUE(BannerAt(rows, static_cast<int>(expected.size()) + 1)) << c.name;
  }
  EXPECT_FALSE(FileExists(directory / "FILE_ID.DIZ"));
}

// An error without wording of its own is shown by its DOS number. Number 4 is DOS's "too many open
// files", which the descriptor limit below brings about.
TEST_F(RunTest, OtherSearchFailuresAreUnknownErrorsWithTheirNumber) {
  RunOptions options;
  // The terminal takes the last descriptor the limit allows, so the search
  // finds none left for the directory.
  options.fileLimit = 4;
  TerminalRun run = RunOnTerminal({"xyz"}, options);
  EXPECT_EQ(run.result.exitCode, 1);
  EXPECT_NE(run.terminalOutput.find("Unknown error has occurred!"), std::string::npos);
  EXPECT_NE(run.terminalOutput.find("See your DOS manual or contact the author for error: 4"),
            std::string::npos)
      << run.terminalOutput;
  // The terminal settings have to be given back on the error path too.
  EXPECT_TRUE(run.modeRestored);
}

// The table covers how the arguments are normalised. The extension is upper-cased and cut to three
// letters, so "mods" still gives *.MOD. The destination is upper-cased and loses a trailing
// backslash, so "D:\" shows as "D:", while a lone backslash shows as Root. With a third argument
// the destination is ignored and the current directory is used.
TEST_F(RunTest, JobHeaderNamesTheFilesAndTheDestination) {
  struct Case {
    std::vector<std::string> arguments;
    const char* line4;
  } cases[] = {
      {{"mod"}, "Writing *.ZIP files to << Current >>"},
      {{"mods"}, "Writing *.ZIP files to << Current >>"},
      {{"MOD", "d:\\arc"}, "Writing *.ZIP files to << D:\\ARC >>"},
      {{"MOD", "D:\\ARC\\"}, "Writing *.ZIP files to << D:\\ARC >>"},
      {{"MOD", "\\"}, "Writing *.ZIP files to << Root >>"},
      {{"MOD", "D:\\"}, "Writing *.ZIP files to << D: >>"},
      {{"MOD", "D:"}, "Writing *.ZIP files to << D: >>"},
      {{"MOD", "A", "B"}, "Writing *.ZIP files to << Current >>"},
  };
  // One matching file is needed to get past the search; without it the setup error screen would
  // come instead of the header.
  WriteFile(directory / "x.mod", "x");
  RunOptions failFast;
  failFast.set = {{"COMSPEC", ""}};
  for (const auto& c : cases) {
    RunResult result = Run(c.arguments, failFast);
    std::vector<std::string> rows = Lines(result.output);
    // Rows 0 to 3 are indexed below, so a shorter output must end the test here.
    ASSERT_GE(rows.size(), 4u) << result.output;
    EXPECT_EQ(rows[0], "");
    EXPECT_EQ(rows[1], "Process *.MOD files in << Current >>");
    EXPECT_EQ(rows[3], c.line4);
    EXPECT_TRUE(BannerAt(rows, 8)) << result.output;
  }
}

// The 90 letters are refused although x.mod matches, so the screen gives the two pieces of advice
// without a "No MOD files found" row. Its 13 rows are the 9 compared and 4 more, as on the other
// setup error screens. The source must still hold its bytes.
TEST_F(RunTest, ADestinationTooLongForTheCommandTailsIsRefused) {
  std::string destination(90, 'x');
  WriteFile(directory / "x.mod", "x");
  RunResult result = Run({"mod", destination});
  EXPECT_EQ(result.exitCode, 1);
  std::vector<std::string> rows = Lines(result.output);
  ASSERT_EQ(rows.size(), 13u) << result.output;
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 9),
            Joined(SetupErrorHead,
                   {"If path to destination used the path\\destination must already exist", "",
                    "You must be in the directory where the \"ext\" files are located", ""}));
  EXPECT_TRUE(BannerAt(rows, 10)) << result.output;
  EXPECT_EQ(ReadFile(directory / "x.mod"), "x");
}

TEST_F(RunTest, AnUntestedFailureGetsTheErrorScreen) {
  WriteFile(directory / "FILE_ID.DIZ", "my own description\r\n");
  // Only this mode sets the case apart from AnExistingDescriptionFileIsNeverTouched, where the
  // same text in a writable file ends with 80. A read-only file ends with 5, access denied in DOS,
  // and the general error screen.
  chmod((directory / "FILE_ID.DIZ").c_str(), 0444);
  WriteFile(directory / "song.mod", "song");
  RunResult result = Run({"mod"});
  EXPECT_EQ(result.exitCode, 5);
  std::vector<std::string> rows = Lines(result.output);
  ASSERT_EQ(rows.size(), 8u) << result.output;
  EXPECT_EQ(rows[0], "Abnormal Exit");
  EXPECT_EQ(rows[1], "Error: 5");
  EXPECT_EQ(rows[2], "Please make note of this error and report it!");
  EXPECT_EQ(rows[3], "");
  EXPECT_TRUE(BannerAt(rows, 5));
  EXPECT_EQ(ReadFile(directory / "FILE_ID.DIZ"), "my own description\r\n");
  EXPECT_TRUE(FileExists(directory / "song.mod"));
}

// A whole run on a console of four rows, where the progress line would lie
// above the top; a terminal that short gets a model of 25 rows instead.
void RunOnFourRows(const std::string& directory) {
  // This runs in the child that EXPECT_EXIT forks. Leaving with 126 keeps a failed chdir from
  // passing for the expected 201.
  if (chdir(directory.c_str()) != 0) _exit(126);
  StartDetachedConsole(80, 4);
  char program[] = "ziplark";
  char extension[] = "mod";
  char* argv[] = {program, extension, nullptr};
  // RunSequence takes no arguments, so the command tail has to be set first, from an argv shaped
  // like the one main receives.
  SetCommandTail(2, argv);
  RunSequence();
}

// EXPECT_EXIT runs the sequence in a child process, so its chdir, its console and its exit do not
// reach the test program. What it does to the files is real, and is checked from the parent: the
// source is whole and no description file stays behind.
TEST_F(RunTest, AValueOutOfRangeEndsTheRunWhereItHappens) {
  WriteFile(directory / "song.mod", "song");
  EXPECT_EXIT(RunOnFourRows(directory.Path()), ::testing::ExitedWithCode(201), "");
  EXPECT_EQ(ReadFile(directory / "song.mod"), "song");
  EXPECT_FALSE(FileExists(directory / "FILE_ID.DIZ"));
}

TEST_F(RunTest, AnExistingDescriptionFileIsNeverTouched) {
  WriteFile(directory / "FILE_ID.DIZ", "my own description\r\n");
  WriteFile(directory / "song.mod", "song");
  RunResult result = Run({"mod"});
  // The run gives up with 80 before it archives anything, so the foreign description and the
  // source both survive.
  EXPECT_EQ(result.exitCode, 80);
  EXPECT_EQ(ReadFile(directory / "FILE_ID.DIZ"), "my own description\r\n");
  EXPECT_TRUE(FileExists(directory / "song.mod"));

  symlink("elsewhere", (directory / "FILE_ID.DIZ").c_str());
  EXPECT_EQ(Run({"wav"}).exitCode, 80);
}

TEST_F(RunTest, ADescriptionFileLeftByAnEarlierRunIsTakenOver) {
  // This is a text ziplark writes itself, though for another extension than the one asked for. The
  // file is therefore recognised by its contents, whatever extension this run packs, and removed
  // even when the run then finds nothing to do.
  WriteFile(directory / "FILE_ID.DIZ", "WAV (Windows) sound file\r\n");
  RunResult result = Run({"mod"});
  EXPECT_EQ(result.exitCode, 1) << result.output;  // no MOD files: the setup error screen
  EXPECT_FALSE(FileExists(directory / "FILE_ID.DIZ"));
}

// Counterpart of the test above: with an extension that has no description, the run has no use for
// FILE_ID.DIZ and must leave it with its contents.
TEST_F(RunTest, AnExtensionWithoutDescriptionLeavesAnOldDescriptionFile) {
  WriteFile(directory / "FILE_ID.DIZ", "keep me");
  EXPECT_EQ(Run({"txt"}).exitCode, 1);
  EXPECT_EQ(ReadFile(directory / "FILE_ID.DIZ"), "keep me");
}

TEST_F(RunTest, TerminationFromOutsideEndsWithTheUserTerminationScreen) {
  // The interpreter asks ziplark to stop; the request takes effect once the
  // child has ended, before anything more is done.
  std::string interpreter = directory / "stopper";
  // PPID is the process that started the script, here ziplark. The script then exits with 0, so
  // the run cannot be ending because of a failed child.
  WriteFile(interpreter, "#!/bin/sh\nkill -TERM $PPID\nexit 0\n");
  chmod(interpreter.c_str(), 0755);
  WriteFile(directory / "a.mod", "a");
  WriteFile(directory / "b.mod", "b");
  RunOptions options;
  options.set = {{"COMSPEC", interpreter}};
  RunResult result = Run({"mod"}, options);
  EXPECT_EQ(result.exitCode, 255);
  // The two rows are compared with the whole output, so nothing of the job header may remain in
  // front of them.
  EXPECT_EQ(Lines(result.output), (std::vector<std::string>{"Abnormal Exit", "User Termination"}));
  // The stop comes with the first child, so neither source may be gone. The description file made
  // for the archives has to be cleared away as well.
  EXPECT_TRUE(FileExists(directory / "a.mod"));
  EXPECT_TRUE(FileExists(directory / "b.mod"));
  EXPECT_FALSE(FileExists(directory / "FILE_ID.DIZ"));
}

TEST_F(RunTest, CtrlCTakesEffectAtTheNextWriteAndTheTerminalIsGivenBack) {
  WriteFile(directory / "a.mod", "a");
  RunOptions options;
  options.directory = directory.Path();
  // RunOnTerminal has no way to pass the text to wait for and the signal to send, so the options
  // are filled in by hand.
  options.set = {{"TERM", "xterm"}};
  // The signal arrives while the console waits for the cursor position report.
  TerminalRun run = RunInTerminal(ZIPLARK_BINARY, {"mod"}, options, "\x1b[6n", SIGINT);
  EXPECT_EQ(run.result.exitCode, 255);
  EXPECT_TRUE(run.modeRestored);
  EXPECT_NE(run.terminalOutput.find("User Termination"), std::string::npos);
  // "Record:" must not appear: the request is honoured before the run shows any progress.
  EXPECT_EQ(run.terminalOutput.find("Record:"), std::string::npos);
  // This sequence makes the cursor visible again; without it the user would be left at a shell
  // prompt with no cursor.
  EXPECT_NE(run.terminalOutput.rfind("\x1b[?25h"), std::string::npos);
  // On a terminal the screens go to the terminal, and the captured output stays empty.
  EXPECT_TRUE(run.result.output.empty());
  EXPECT_TRUE(FileExists(directory / "a.mod"));
  EXPECT_FALSE(FileExists(directory / "FILE_ID.DIZ"));
}

}  // namespace

namespace {

TEST_F(RunTest, DiskFaultsWhileWritingTheDescriptionEndTheRunWithTheirNumber) {
  ScopedTmpfs disk(directory.Path(), "64k");
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  // The order matters. The source has to be written after the mount, which would hide an earlier
  // file, and before the disk is filled, which leaves no room for it. The run then finds its
  // source but cannot write the description.
  WriteFile(directory / "song.mod", "song");
  FillFileSystem(directory.Path());
  RunResult full = Run({"mod"});
  EXPECT_EQ(full.exitCode, 101) << full.output;
  EXPECT_NE(full.output.find("Error: 101"), std::string::npos);
  // A description file cut short by the full disk must not be left behind.
  EXPECT_FALSE(FileExists(directory / "FILE_ID.DIZ"));

  // The full disk comes first because filling it needs write access. Once it is read-only, the
  // same run must report 150 instead of 101, so the two faults are told apart.
  ASSERT_TRUE(disk.MakeReadOnly());
  RunResult protectedDisk = Run({"mod"});
  EXPECT_EQ(protectedDisk.exitCode, 150) << protectedDisk.output;
  EXPECT_TRUE(FileExists(directory / "song.mod"));
}

}  // namespace

namespace {

TEST_F(RunTest, CtrlCThatEndsAChildEndsTheRunOnceTheChildHasEnded) {
  // Ctrl-C reaches the whole process group: the interpreter running ATTRIB
  // dies of it, and the run must not go on to archive and delete the file.
  std::string interpreter = directory / "interrupted";
  // The script's second argument is the command name. For ATTRIB, "kill -INT 0" signals the whole
  // process group, ziplark included, and the sleep keeps the shell there until the signal has
  // ended it. Other commands go straight to the real interpreter.
  WriteFile(interpreter,
            "#!/bin/sh\n[ \"$2\" = ATTRIB ] && kill -INT 0 && sleep 5\nexec " DOSCMD_BINARY
            " \"$@\"\n");
  chmod(interpreter.c_str(), 0755);
  WriteFile(directory / "a.mod", "a");
  RunOptions options;
  options.set = {{"COMSPEC", interpreter}};
  RunResult result = Run({"mod"}, options);
  EXPECT_EQ(result.exitCode, 255) << result.output;
  EXPECT_EQ(Lines(result.output), (std::vector<std::string>{"Abnormal Exit", "User Termination"}));
  EXPECT_EQ(ReadFile(directory / "a.mod"), "a");
  // No archive shows that the run stopped between ATTRIB and PKZIP.
  EXPECT_FALSE(FileExists(directory / "A.ZIP"));
}

}  // namespace

namespace {

// As under nohup, or as a background job of a shell without job control: a
// signal ignored at start stays ignored by the run and by its children, so
// one sent to the whole group while ATTRIB runs changes nothing.
TEST_F(RunTest, ASignalIgnoredAtStartStaysIgnored) {
  struct Case {
    std::string name;
    // The program that starts ziplark with the signal ignored, followed by its own options.
    std::vector<std::string> launcher;
  };
  // An ignored signal stays ignored across exec, which is how nohup and env hand the setting on to
  // ziplark.
  const Case cases[] = {{"HUP", {"/usr/bin/nohup"}},
                        {"INT", {"/usr/bin/env", "--ignore-signal=INT"}},
                        {"QUIT", {"/usr/bin/env", "--ignore-signal=QUIT"}},
                        {"TERM", {"/usr/bin/env", "--ignore-signal=TERM"}}};
  for (const Case& test : cases) {
    // Each case gets a fresh directory, since an A.ZIP left by the case before would satisfy the
    // check below on its own.
    TemporaryDirectory root;
    std::string interpreter = root / "signalling";
    WriteFile(interpreter, "#!/bin/sh\n[ \"$2\" = ATTRIB ] && kill -s " + test.name +
                               " 0\nexec " DOSCMD_BINARY " \"$@\"\n");
    chmod(interpreter.c_str(), 0755);
    WriteFile(root / "a.mod", "a");
    RunOptions options;
    options.directory = root.Path();
    options.set = {{"COMSPEC", interpreter}};
    // The first word is the program to run, the rest go before ziplark's path. For INT the
    // arguments become "--ignore-signal=INT", the path and "mod"; for HUP just the path and "mod".
    std::vector<std::string> arguments(test.launcher.begin() + 1, test.launcher.end());
    arguments.insert(arguments.end(), {ZIPLARK_BINARY, "mod"});
    RunResult result = RunProgramForTest(test.launcher[0], arguments, options);
    // Success, an archive and a deleted source together show that the signal did not cut the run
    // short.
    EXPECT_EQ(result.exitCode, 0) << test.name << "\n" << result.output << result.errors;
    EXPECT_TRUE(FileExists(root / "A.ZIP")) << test.name;
    EXPECT_FALSE(FileExists(root / "a.mod")) << test.name;
  }
}

// Whatever the run does with signals meanwhile, each child starts with the
// mask and the ignored signals that the run found at start, as if it had
// been started in the run's place.
TEST_F(RunTest, ChildrenStartWithTheSignalMaskAndIgnoredSignalsFoundAtStart) {
  // The script and its record live outside the run's own directory, so they do not mix with the
  // files being packed.
  TemporaryDirectory scripts;
  const std::string record = scripts / "signals";
  const std::string interpreter = scripts / "recording";
  // With exec, grep takes the place of the shell, so /proc/self/status is that of the very process
  // the run started. Its exit code 0 stands for a successful ATTRIB, and the run carries on.
  WriteFile(interpreter,
            "#!/bin/sh\n[ \"$2\" = ATTRIB ] && exec grep -E '^Sig(Blk|Ign)' /proc/self/status >> " +
                record + "\nexec " DOSCMD_BINARY " \"$@\"\n");
  chmod(interpreter.c_str(), 0755);
  const std::vector<std::string> launcher = {"--block-signal=USR1,QUIT",
                                             "--ignore-signal=USR2,HUP,WINCH"};

  // The reference: the same launcher starts the script directly, with no ziplark in between. The
  // expected masks are thus measured on this machine, not written into the test.
  std::vector<std::string> direct = launcher;
  direct.insert(direct.end(), {interpreter, "/C", "ATTRIB"});
  ASSERT_EQ(RunProgramForTest("/usr/bin/env", direct, {}).exitCode, 0);
  const std::vector<std::string> found = Lines(ReadFile(record));
  // One line for the blocked signals and one for the ignored ones.
  ASSERT_EQ(found.size(), 2u);
  // The script appends, so without this the second reading would hold the reference lines as well.
  std::remove(record.c_str());

  WriteFile(directory / "a.mod", "a");
  RunOptions options;
  options.directory = directory.Path();
  options.set = {{"COMSPEC", interpreter}};
  std::vector<std::string> throughRun = launcher;
  throughRun.insert(throughRun.end(), {ZIPLARK_BINARY, "mod"});
  RunResult result = RunProgramForTest("/usr/bin/env", throughRun, options);
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
  EXPECT_EQ(Lines(ReadFile(record)), found);
}

}  // namespace

// A core file of a child would land in the user's directory: every child
// starts with no core limit left, before its first instruction, so that a
// signal that comes before its own start-up cannot leave one either.
TEST_F(RunTest, ChildrenStartWithNoRoomForACoreFile) {
  TemporaryDirectory scripts;
  const std::string record = scripts / "limits";
  const std::string interpreter = scripts / "recording";
  // Every command is recorded here, not just ATTRIB, and then carried out by the real interpreter,
  // so the run goes through to its end.
  WriteFile(interpreter, "#!/bin/sh\ngrep '^Max core file size' /proc/self/limits >> " + record +
                             "\nexec " DOSCMD_BINARY " \"$@\"\n");
  chmod(interpreter.c_str(), 0755);
  // Raises the soft limit to the hard one before the program starts; a soft limit of 0, a common
  // default, would make the test pass without ziplark doing anything. The "sh" passed after this
  // text fills $0, so "$@" begins with the program.
  const std::string raised = "ulimit -S -c \"$(ulimit -H -c)\" && exec \"$@\"";
  // AddressSanitizer would take the limit away from ziplark itself.
  const std::pair<std::string, std::string> sanitizerKeepsLimit = {"ASAN_OPTIONS",
                                                                   "disable_coredump=0"};
  // The soft limit of core file size, as the first of the two numbers.
  const auto softLimits = [&] {
    std::vector<std::string> limits;
    for (const std::string& line : Lines(ReadFile(record))) {
      // After the label come the soft limit, the hard limit and the unit, so "Max core file size 0
      // unlimited bytes" yields "0".
      std::istringstream words(line.substr(std::string("Max core file size").size()));
      std::string soft;
      words >> soft;
      limits.push_back(soft);
    }
    // Each call empties the record, so the next one sees only the children started since.
    std::remove(record.c_str());
    return limits;
  };

  ASSERT_EQ(
      RunProgramForTest("/bin/sh", {"-c", raised, "sh", interpreter, "/C", "ATTRIB"}, {}).exitCode,
      0);
  const std::vector<std::string> direct = softLimits();
  // A single entry shows that the script records one line per start.
  ASSERT_EQ(direct.size(), 1u);
  // With a hard limit of 0 the children would show 0 whatever ziplark did, and the test would
  // prove nothing.
  if (direct[0] == "0") GTEST_SKIP() << "no core files allowed here at all";

  WriteFile(directory / "a.mod", "a");
  RunOptions options;
  options.directory = directory.Path();
  options.set = {{"COMSPEC", interpreter}, sanitizerKeepsLimit};
  const RunResult result =
      RunProgramForTest("/bin/sh", {"-c", raised, "sh", ZIPLARK_BINARY, "mod"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errors;
  EXPECT_EQ(softLimits(), (std::vector<std::string>{"0", "0"})) << "ATTRIB and PKZIP";
}
