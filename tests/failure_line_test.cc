// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/mount.h"
#include "support/run_binary.h"
#include "support/terminal_player.h"

namespace {

// An interpreter in the test's directory that does something around the
// real one's PKZIP run.
std::string AroundPkzip(const TemporaryDirectory& directory, const std::string& before,
                        const std::string& after) {
  // The script is written into the case's own directory, so it goes away with it.
  std::string interpreter = directory / "around";
  // The script acts when its second argument is PKZIP.EXE and otherwise hands the call straight to
  // the real interpreter. The exit status is kept in "end" before the second test overwrites $?,
  // so the caller still sees what the real interpreter returned.
  WriteFile(interpreter, "#!/bin/sh\n[ \"$2\" = PKZIP.EXE ] && " + before +
                             "\n" DOSCMD_BINARY " \"$@\"\nend=$?\n[ \"$2\" = PKZIP.EXE ] && " +
                             after + "\nexit $end\n");
  // COMSPEC names the script by its path, so it needs the execute bit to be started.
  chmod(interpreter.c_str(), 0755);
  return interpreter;
}

// One row of the table: how the directory is set up, what is typed, and the exit code and line of
// standard error that must follow.
struct FailureCase {
  const char* name;
  // Called once the directory exists and before the program starts. It may change the run's
  // options too, and an empty function means that nothing is set up.
  std::function<void(const TemporaryDirectory&, RunOptions&)> arrange;
  std::vector<std::string> arguments;
  int exitCode;
  std::string line;
  // Set where the setup works only if the test itself runs as root. The loop passes over such a
  // case for other users.
  bool needsRoot = false;
};

// Shared by the two FILE_ID.DIZ cases. Being at namespace scope, it can be used in their lambdas
// without a capture.
const std::string OwnText = "my own description\r\n";

std::vector<FailureCase> FailureCases() {
  auto song = [](const TemporaryDirectory& directory, RunOptions&) {
    WriteFile(directory / "song.mod", "a song");
  };
  // Permission bits do not stop root, so the cases about them run the program under the user id
  // chosen here. Mode 0755 lets that user enter and list the directory; cases that need another
  // mode set it after this call.
  auto boundSong = [](const TemporaryDirectory& directory, RunOptions& options) {
    WriteFile(directory / "song.txt", "a song");
    chmod(directory.Path().c_str(), 0755);
    options.userId = UserBoundByPermissions();
  };
  return {
      {"no argument",
       {},
       {},
       1,
       "ziplark: no extension given; usage: ziplark EXT [DEST] (error 0)"},
      {"no match",
       {},
       {"mod"},
       1,
       "ziplark: *.MOD: no file with this extension in the current directory (error 18)"},
      {"extension naming a directory",
       {},
       {"a\\b"},
       1,
       "ziplark: *.A\\B: the extension names a directory that does not exist (error 3)"},
      {"destination the tails cannot carry",
       song,
       {"mod", "out>x"},
       1,
       "ziplark: OUT>X\\: destination refused: it holds <, > or |, is too long for PKZIP's "
       "command, or upper-cased names another directory than as typed (error 3)"},
      {"missing destination",
       song,
       {"mod", "nowhere"},
       1,
       "ziplark: SONG.MOD: the destination directory does not exist (error 15)"},
      {"destination not writable",
       [boundSong](const TemporaryDirectory& directory, RunOptions& options) {
         boundSong(directory, options);
         std::filesystem::create_directory(directory / "out");
         chmod((directory / "out").c_str(), 0555);
       },
       {"txt", "out"},
       1,
       "ziplark: SONG.TXT: the destination directory cannot be written to (permissions, or a "
       "read-only file system) (error 15)"},
      {"link at the archive's name",
       [song](const TemporaryDirectory& directory, RunOptions& options) {
         song(directory, options);
         std::filesystem::create_directory(directory / "out");
         // The link leads to a file that exists, so the case shows that the link itself is refused
         // and not a missing target.
         symlink("/etc/passwd", (directory / "out/SONG.ZIP").c_str());
       },
       {"mod", "out"},
       1,
       "ziplark: SONG.MOD: a link, or no plain file, stands at the archive's name (error 15)"},
      {"no ZIP file at the archive's name",
       [song](const TemporaryDirectory& directory, RunOptions& options) {
         song(directory, options);
         WriteFile(directory / "SONG.ZIP", "no zip");
       },
       {"mod"},
       1,
       "ziplark: SONG.MOD: the archive there cannot be updated: it is a directory, read-only, not "
       "a ZIP file, or damaged (error 15)"},
      {"another file of the name in the archive",
       [song](const TemporaryDirectory& directory, RunOptions& options) {
         std::filesystem::create_directory(directory / "other");
         WriteFile(directory / "other/song.mod", "another song");
         // zip runs inside "other" so that the entry is called song.mod without a directory in
         // front. Its bytes are "another song", while the source written afterwards holds "a
         // song", so name and entry agree but the content does not.
         ShellOutput("cd '" + (directory / "other") + "' && zip -q ../SONG.ZIP song.mod");
         std::filesystem::remove_all(directory / "other");
         song(directory, options);
       },
       {"mod"},
       1,
       "ziplark: SONG.MOD: the archive already holds another file of this name (other bytes, "
       "another host name, or a directory) (error 19)"},
      {"unreadable source",
       [boundSong](const TemporaryDirectory& directory, RunOptions& options) {
         boundSong(directory, options);
         // This replaces the 0755 that boundSong set. With the directory writable and the file at
         // mode 0, reading the source is the one step that can fail.
         chmod(directory.Path().c_str(), 0777);
         chmod((directory / "song.txt").c_str(), 0);
       },
       {"txt"},
       1,
       "ziplark: SONG.TXT: PKZIP cannot open or read the file (no read permission, or a read "
       "error) (error 18)"},
      {"current directory not writable",
       [boundSong](const TemporaryDirectory& directory, RunOptions& options) {
         boundSong(directory, options);
         std::filesystem::create_directory(directory / "out");
         chmod((directory / "out").c_str(), 0777);
         // The current directory loses its write bit last, after "out" has been made in it. "out"
         // stays writable, so the archive can be made and the failure comes at the delete, which
         // needs write permission on the directory and not on the file.
         chmod(directory.Path().c_str(), 0555);
       },
       {"txt", "out"},
       1,
       "ziplark: SONG.TXT: the file cannot be deleted: the current directory is not writable "
       "(error 5)"},
      {"source another user's and read-only",
       [boundSong](const TemporaryDirectory& directory, RunOptions& options) {
         boundSong(directory, options);
         chmod(directory.Path().c_str(), 0777);
         // The test's user owns the file, and a user who is neither the owner nor root cannot
         // chmod it. Running the program as that other user takes root, hence the true at the end
         // of this case.
         chmod((directory / "song.txt").c_str(), 0444);
       },
       {"txt"},
       1,
       "ziplark: SONG.TXT: the file cannot be deleted: it is still read-only (another user's "
       "file, or immutable) (error 5)",
       true},
      {"source changed after PKZIP",
       [song](const TemporaryDirectory& directory, RunOptions& options) {
         song(directory, options);
         // The append comes after the real PKZIP run, so the archive holds "a song" while the file
         // now has "more" behind it.
         options.set = {{"COMSPEC", AroundPkzip(directory, "true", "echo more >> song.mod")}};
       },
       {"mod"},
       1,
       "ziplark: SONG.MOD: the archive does not hold a sound copy of the file as it is now "
       "(changed during the run?) (error 2)"},
      {"no interpreter",
       [song](const TemporaryDirectory& directory, RunOptions& options) {
         song(directory, options);
         // Nothing by this name is created in the case's directory, so starting the interpreter
         // fails.
         options.set = {{"COMSPEC", directory / "doscmd"}};
       },
       {"mod"},
       1,
       "ziplark: SONG.MOD: no archive after PKZIP: the command interpreter (COMSPEC, or the "
       "installed doscmd) could not be started (error 2)"},
      {"PKZIP killed",
       [song](const TemporaryDirectory& directory, RunOptions& options) {
         song(directory, options);
         // $$ is the script's own shell, so it dies before its next line could start the real
         // interpreter.
         options.set = {{"COMSPEC", AroundPkzip(directory, "kill -KILL $$", "true")}};
       },
       {"mod"},
       1,
       "ziplark: SONG.MOD: PKZIP was killed by a signal (SIGKILL, or a crash) (error 512)"},
      {"FILE_ID.DIZ of the user's",
       [song](const TemporaryDirectory& directory, RunOptions& options) {
         song(directory, options);
         WriteFile(directory / "FILE_ID.DIZ", OwnText);
       },
       {"mod"},
       80,
       "ziplark: FILE_ID.DIZ: in the way: not one a ziplark run left (a text of the user's, or a "
       "link) (error 80)"},
      {"read-only FILE_ID.DIZ",
       [song](const TemporaryDirectory& directory, RunOptions& options) {
         song(directory, options);
         WriteFile(directory / "FILE_ID.DIZ", OwnText);
         chmod((directory / "FILE_ID.DIZ").c_str(), 0444);
       },
       {"mod"},
       5,
       "ziplark: FILE_ID.DIZ: cannot be written: it is read-only or no plain file, or the "
       "current directory is not writable (error 5)"},
      {"terminated",
       [song](const TemporaryDirectory& directory, RunOptions& options) {
         song(directory, options);
         // $PPID is the process that started the script, and that one gets the signal. The script
         // itself goes on, so the PKZIP run in hand still takes place.
         options.set = {{"COMSPEC", AroundPkzip(directory, "kill -TERM $PPID", "true")}};
       },
       {"mod"},
       255,
       "ziplark: stopped by Ctrl-C, Ctrl-\\, SIGTERM or SIGHUP (error 255)"},
  };
}

TEST(FailureLineTest, EachFailureGetsItsCauseInWordsOnStandardError) {
  for (const FailureCase& failure : FailureCases()) {
    if (failure.needsRoot && geteuid() != 0) continue;
    // Each case gets a fresh directory, so files and modes of one cannot reach the next.
    TemporaryDirectory directory;
    RunOptions options;
    options.directory = directory.Path();
    if (failure.arrange) failure.arrange(directory, options);
    RunResult result = RunProgramForTest(ZIPLARK_BINARY, failure.arguments, options);
    // Some cases leave the directory without its write bit, and its entries could then not be
    // removed by a user other than root. The mode goes back before the directory is cleaned up.
    chmod(directory.Path().c_str(), 0700);
    EXPECT_EQ(result.exitCode, failure.exitCode) << failure.name << "\n" << result.output;
    // The comparison is for equality, so a second line or any other text on standard error fails
    // the case as well.
    EXPECT_EQ(result.errors, failure.line + "\n") << failure.name << "\n" << result.output;
  }
}

// A full destination shows PKZIP's 14, a full current directory the 101 of
// FILE_ID.DIZ's write.
TEST(FailureLineTest, AFullDiskIsWordedForWhereItFilled) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory / "out");
  // Declared after the directory, so it is destroyed first, while its mount point still exists.
  ScopedTmpfs destination(directory / "out", "64k");
  if (!destination.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  FillFileSystem(directory / "out");
  // The source lies outside the small file system, so it can be written in full and the
  // destination alone is out of space.
  WriteFile(directory / "song.mod", std::string(200000, 's'));
  RunOptions options;
  options.directory = directory.Path();
  RunResult full = RunProgramForTest(ZIPLARK_BINARY, {"mod", "out"}, options);
  EXPECT_EQ(full.exitCode, 1) << full.output;
  EXPECT_EQ(full.errors,
            "ziplark: SONG.MOD: the destination's disk is full (or a disk quota or the file size "
            "limit is reached) (error 14)\n");

  TemporaryDirectory current;
  ScopedTmpfs disk(current.Path(), "64k");
  // The first mount has worked by now, so a failure here is an error and no reason to skip.
  ASSERT_TRUE(disk.Mounted());
  // The source must be written before the disk is filled, as there would be no room for it
  // afterwards.
  WriteFile(current / "song.mod", "a song");
  FillFileSystem(current.Path());
  options.directory = current.Path();
  RunResult description = RunProgramForTest(ZIPLARK_BINARY, {"mod"}, options);
  EXPECT_EQ(description.exitCode, 101) << description.output;
  EXPECT_EQ(description.errors,
            "ziplark: FILE_ID.DIZ: the disk of the current directory is full (error 101)\n");
}

// The user at the terminal reads the screen; a log that standard error goes
// to gets the line even then.
TEST(FailureLineTest, NothingOnStandardErrorWhenItIsTheScreensTerminal) {
  TemporaryDirectory directory;
  WriteFile(directory / "song.mod", "a song");
  RunOptions options{directory.Path(), {{"TERM", "xterm"}, {"LANG", "C.UTF-8"}}, {}};
  // The missing destination gives error 15. The screen must show it in its own words, and the
  // "ziplark:" that opens each line on standard error must not appear among them.
  PlayedRun played = PlayTerminal(ZIPLARK_BINARY, {"mod", "nowhere"}, options, PlayedTerminal{});
  EXPECT_EQ(played.result.exitCode, 1);
  EXPECT_NE(played.received.find("error: 15"), std::string::npos) << played.received;
  EXPECT_EQ(played.received.find("ziplark:"), std::string::npos) << played.received;

  // The same rule for a run without arguments, which fails before any file is looked at.
  TerminalRun bare = RunInTerminal(ZIPLARK_BINARY, {}, options);
  EXPECT_EQ(bare.result.exitCode, 1);
  EXPECT_NE(bare.terminalOutput.find("No Files were specified"), std::string::npos);
  EXPECT_EQ(bare.terminalOutput.find("ziplark:"), std::string::npos) << bare.terminalOutput;

  // The shell receives the binary's path as $0 and replaces itself with it, so the exit code is
  // the program's own. Standard error alone goes to the log; the screen stays on the terminal.
  TerminalRun logged =
      RunInTerminal("/bin/sh", {"-c", "exec \"$0\" mod nowhere 2>log", ZIPLARK_BINARY}, options);
  EXPECT_EQ(logged.result.exitCode, 1);
  EXPECT_NE(logged.terminalOutput.find("error: 15"), std::string::npos);
  EXPECT_EQ(ReadFile(directory / "log"),
            "ziplark: SONG.MOD: the destination directory does not exist (error 15)\n");
}

}  // namespace
