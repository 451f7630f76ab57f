#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"

namespace {

struct Layout {
  TemporaryDirectory root;
  std::string source = root / "src";
  std::string archives = root / "arc";
  Layout() {
    mkdir(source.c_str(), 0755);
    mkdir(archives.c_str(), 0755);
    for (const char* name : {"a", "b", "c"}) WriteFile(source + "/" + name + ".mod", name);
  }
};

// An interpreter that lets another program act on FILE_ID.DIZ just before
// the command for B starts.
std::string InterpreterActingAt(const Layout& layout, const std::string& command, const std::string& act) {
  const std::string interpreter = layout.root / "acting-interpreter";
  WriteFile(interpreter, "#!/bin/sh\ncase \"$*\" in *\"" + command + "\"*) " + act + ";; esac\nexec " DOSCMD_BINARY
                         " \"$@\"\n");
  chmod(interpreter.c_str(), 0755);
  return interpreter;
}

// A FILE_ID.DIZ put in place of the run's own, by rename or by rewriting it,
// is neither packed nor removed: the run stops as for any description file
// it cannot own, and what was put there stays.
TEST(DescriptionOwnershipTest, ADescriptionReplacedMidRunIsNeitherPackedNorRemoved) {
  struct Case {
    const char* when;
    const char* act;
    const char* left;
  };
  const std::vector<Case> cases = {
      {"ATTRIB -R B.MOD", "printf 'Mine\\r\\n' > x.tmp; mv x.tmp FILE_ID.DIZ", "Mine\r\n"},
      {"ATTRIB -R B.MOD", "printf 'Mine\\r\\n' > ../x.tmp; cp ../x.tmp FILE_ID.DIZ", "Mine\r\n"},
      {"ATTRIB -R B.MOD", "printf 'VOC (Sound Blaster) sound file\\r\\n' > x.tmp; mv x.tmp FILE_ID.DIZ",
       "VOC (Sound Blaster) sound file\r\n"},
      {"ARC\\B B.*", "printf 'Mine\\r\\n' > x.tmp; mv x.tmp FILE_ID.DIZ", "Mine\r\n"},
      {"ARC\\B B.*", "printf 'MOD sound file\\r\\n' > x.tmp; mv x.tmp FILE_ID.DIZ", "MOD sound file\r\n"},
  };
  for (const Case& c : cases) {
    Layout layout;
    RunOptions options;
    options.directory = layout.source;
    options.set = {{"COMSPEC", InterpreterActingAt(layout, c.when, c.act)}};
    RunResult result = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../arc"}, options);
    const std::string shown = std::string(c.when) + " / " + c.act;
    EXPECT_EQ(result.exitCode, 80) << shown << "\n" << result.output;
    EXPECT_NE(result.output.find("Error: 80"), std::string::npos) << shown;
    EXPECT_EQ(ShellOutput("unzip -p " + layout.archives + "/A.ZIP FILE_ID.DIZ"), "MOD sound file\r\n") << shown;
    EXPECT_FALSE(FileExists(layout.source + "/a.mod")) << shown;
    EXPECT_FALSE(FileExists(layout.archives + "/B.ZIP")) << shown;
    EXPECT_FALSE(FileExists(layout.archives + "/C.ZIP")) << shown;
    EXPECT_EQ(ReadFile(layout.source + "/b.mod"), "b") << shown;
    EXPECT_EQ(ReadFile(layout.source + "/c.mod"), "c") << shown;
    EXPECT_EQ(ReadFile(layout.source + "/FILE_ID.DIZ"), c.left) << shown;
  }
}

// The interpreter packs FILE_ID.DIZ only when it is the run's own file, by
// the descriptor it reads; a hand-run archiver without a run packs it as any.
TEST(DescriptionOwnershipTest, TheInterpreterPacksOnlyTheRunsDescription) {
  TemporaryDirectory directory;
  WriteFile(directory / "song.mod", "song");
  WriteFile(directory / "FILE_ID.DIZ", "Mine\r\n");
  struct stat status;
  ASSERT_EQ(stat((directory / "FILE_ID.DIZ").c_str(), &status), 0);
  RunOptions options;
  options.directory = directory.Path();
  options.set = {{"ZIPLARK_DESCRIPTION_FILE", std::to_string(status.st_dev) + ":" +
                                                  std::to_string(status.st_ino + 1) + ":6:0:0"}};
  const std::vector<std::string> tail = {"/C", "PKZIP.EXE", "-a", "-ex", "SONG", "SONG.*", "FILE_ID.DIZ"};
  RunResult refused = RunProgramForTest(DOSCMD_BINARY, tail, options);
  EXPECT_EQ(refused.exitCode, 18) << refused.output;
  EXPECT_FALSE(FileExists(directory / "SONG.ZIP"));

  options.set.clear();
  options.unset = {"ZIPLARK_DESCRIPTION_FILE"};
  RunResult packed = RunProgramForTest(DOSCMD_BINARY, tail, options);
  EXPECT_EQ(packed.exitCode, 0) << packed.output;
  EXPECT_EQ(ShellOutput("unzip -p " + (directory / "SONG.ZIP") + " FILE_ID.DIZ"), "Mine\r\n");
}

// DIZ has no description: FILE_ID.DIZ, whatever it holds, is a source then,
// archived and deleted once proven, as the guarantees say.
TEST(DescriptionOwnershipTest, ADizRunPacksFileIdDizAsASource) {
  TemporaryDirectory directory;
  WriteFile(directory / "FILE_ID.DIZ", "My own notes\r\n");
  RunOptions options;
  options.directory = directory.Path();
  RunResult result = RunProgramForTest(ZIPLARK_BINARY, {"diz"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(FileExists(directory / "FILE_ID.DIZ"));
  EXPECT_EQ(ShellOutput("unzip -p " + (directory / "FILE_ID.ZIP") + " FILE_ID.DIZ"), "My own notes\r\n");
}

// Starts ziplark, lets the test act while the interpreter holds the first
// file, and gives the exit status.
int RunHeldAtFirstChild(const Layout& layout, const std::function<void(pid_t)>& whileHeld) {
  const std::string started = layout.root / "started";
  const std::string release = layout.root / "release";
  mkfifo(started.c_str(), 0600);
  mkfifo(release.c_str(), 0600);
  const std::string interpreter = layout.root / "holding-interpreter";
  WriteFile(interpreter, "#!/bin/sh\nif [ \"$2\" = ATTRIB ]; then echo > " + started + "; read line < " + release +
                             "; fi\nexec " DOSCMD_BINARY " \"$@\"\n");
  chmod(interpreter.c_str(), 0755);
  RunOptions options;
  options.directory = layout.source;
  options.set = {{"COMSPEC", interpreter}};
  const std::string program = ZIPLARK_BINARY;
  ExecVectors vectors;
  FillExecVectors(vectors, program, {"mod", "../arc"}, options);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int nothing = open("/dev/null", O_RDWR);
    for (int handle : {0, 1, 2}) dup2(nothing, handle);
    EnterChildState(options);
    execve(program.c_str(), vectors.argv.data(), vectors.envp.data());
    _exit(127);
  }
  ReadFile(started);
  whileHeld(child);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A break that comes while the exit handler draws its screen, as the second
// of two when a terminal window closes, still leaves no FILE_ID.DIZ behind.
// The signals come without pause until the process has ended, so that some
// land inside the exit handler.
TEST(DescriptionOwnershipTest, BreaksDuringTheExitHandlerStillRemoveTheDescription) {
  for (int signal : {SIGHUP, SIGINT}) {
    for (int trial = 0; trial < 6; ++trial) {
      Layout layout;
      int exitCode = RunHeldAtFirstChild(layout, [&](pid_t run) {
        std::atomic<bool> sending{true};
        std::thread sender([&] {
          while (sending && kill(run, signal) == 0) {
          }
        });
        WriteFile(layout.root / "release", "\n");
        // The run ends at the first check after its child; its zombie still
        // takes signals until it is reaped.
        siginfo_t info;
        waitid(P_PID, static_cast<id_t>(run), &info, WEXITED | WNOWAIT);
        sending = false;
        sender.join();
      });
      EXPECT_EQ(exitCode, 255) << strsignal(signal);
      EXPECT_FALSE(FileExists(layout.source + "/FILE_ID.DIZ")) << strsignal(signal) << " trial " << trial;
      EXPECT_EQ(ReadFile(layout.source + "/a.mod"), "a");
    }
  }
}

}  // namespace
