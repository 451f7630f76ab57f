// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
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
// the command whose tail holds the given text starts.
std::string InterpreterActingAt(const Layout& layout, const std::string& command,
                                const std::string& act) {
  std::string interpreter = layout.root / "acting-interpreter";
  WriteFile(interpreter, "#!/bin/sh\ncase \"$*\" in *\"" + command + "\"*) " + act +
                             ";; esac\nexec " DOSCMD_BINARY " \"$@\"\n");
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
      {"ATTRIB -R B.MOD",
       "printf 'VOC (Sound Blaster) sound file\\r\\n' > x.tmp; mv x.tmp FILE_ID.DIZ",
       "VOC (Sound Blaster) sound file\r\n"},
      {"ARC\\B B.*", "printf 'Mine\\r\\n' > x.tmp; mv x.tmp FILE_ID.DIZ", "Mine\r\n"},
      {"ARC\\B B.*", "printf 'MOD sound file\\r\\n' > x.tmp; mv x.tmp FILE_ID.DIZ",
       "MOD sound file\r\n"},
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
    EXPECT_EQ(ShellOutput("unzip -p " + layout.archives + "/A.ZIP FILE_ID.DIZ"),
              "MOD sound file\r\n")
        << shown;
    EXPECT_FALSE(FileExists(layout.source + "/a.mod")) << shown;
    EXPECT_FALSE(FileExists(layout.archives + "/B.ZIP")) << shown;
    EXPECT_FALSE(FileExists(layout.archives + "/C.ZIP")) << shown;
    EXPECT_EQ(ReadFile(layout.source + "/b.mod"), "b") << shown;
    EXPECT_EQ(ReadFile(layout.source + "/c.mod"), "c") << shown;
    EXPECT_EQ(ReadFile(layout.source + "/FILE_ID.DIZ"), c.left) << shown;
  }
}

// A new mode or a second name leaves the bytes as they are: the file is
// still the run's own, packed into every archive and removed at the end.
TEST(DescriptionOwnershipTest, ANewModeOrLinkLeavesTheDescriptionTheRuns) {
  for (const char* act : {"chmod 0600 FILE_ID.DIZ", "ln FILE_ID.DIZ ../kept.diz"}) {
    Layout layout;
    RunOptions options;
    options.directory = layout.source;
    options.set = {{"COMSPEC", InterpreterActingAt(layout, "ATTRIB -R B.MOD", act)}};
    RunResult result = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../arc"}, options);
    EXPECT_EQ(result.exitCode, 0) << act << "\n" << result.output;
    for (const char* archive : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
      EXPECT_EQ(ShellOutput("unzip -p " + layout.archives + "/" + archive + " FILE_ID.DIZ"),
                "MOD sound file\r\n")
          << act << " " << archive;
    }
    EXPECT_FALSE(FileExists(layout.source + "/FILE_ID.DIZ")) << act;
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
  const std::vector<std::string> tail = {"/C",   "PKZIP.EXE", "-a",         "-ex",
                                         "SONG", "SONG.*",    "FILE_ID.DIZ"};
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
  EXPECT_EQ(ShellOutput("unzip -p " + (directory / "FILE_ID.ZIP") + " FILE_ID.DIZ"),
            "My own notes\r\n");
}

constexpr long Running = -1;
constexpr long Unknown = -2;

// The system call a process is blocked in, by number.
long BlockedInSystemCall(pid_t process) {
  const std::string text = ReadFile("/proc/" + std::to_string(process) + "/syscall");
  if (text.empty()) return Unknown;
  return text.starts_with("running") ? Running : std::strtol(text.c_str(), nullptr, 10);
}

bool HasEnded(pid_t process) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid != 0;
}

// ziplark on a terminal of its own, with a first break while its first child
// runs and a second one once the exit handler is inside its first write to
// the terminal, held there by suspended terminal output (as Ctrl-S does).
struct DoubleBreak {
  int exitCode = -1;
  std::string received;
  bool landed = false;  // the second break came while the handler wrote
};

DoubleBreak BreakTwice(const Layout& layout, int signal) {
  const std::string release = layout.root / "release";
  mkfifo(release.c_str(), 0600);
  const std::string interpreter = layout.root / "holding-interpreter";
  WriteFile(interpreter,
            "#!/bin/sh\nif [ \"$2\" = ATTRIB ]; then echo HELD > /dev/tty; read line < " + release +
                "; fi\nexec " DOSCMD_BINARY " \"$@\"\n");
  chmod(interpreter.c_str(), 0755);
  RunOptions options;
  options.directory = layout.source;
  options.set = {{"COMSPEC", interpreter}, {"TERM", "xterm"}};
  const std::string program = ZIPLARK_BINARY;
  ExecVectors vectors;
  FillExecVectors(vectors, program, {"mod", "../arc"}, options);
  int master = -1;
  int slave = -1;
  struct winsize size = {25, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  const pid_t run = fork();
  if (run == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int handle : {0, 1, 2}) dup2(slave, handle);
    EnterChildState(options);
    execve(program.c_str(), vectors.argv.data(), vectors.envp.data());
    _exit(127);
  }
  DoubleBreak result;
  std::size_t answered = 0;
  bool held = false;
  int status = 0;
  while (waitpid(run, &status, WNOHANG) != run) {
    struct pollfd ready = {master, POLLIN, 0};
    if (poll(&ready, 1, 10) > 0) {
      char chunk[4096];
      const ssize_t got = read(master, chunk, sizeof chunk);
      if (got > 0) result.received.append(chunk, static_cast<std::size_t>(got));
    }
    // The console asks where the cursor is; a terminal answers.
    for (std::size_t at = result.received.find("\x1b[6n", 0); at != std::string::npos;
         at = result.received.find("\x1b[6n", at + 1)) {
      if (at < answered) continue;
      answered = at + 1;
      ssize_t ignored = write(master, "\x1b[1;1R", 6);
      (void)ignored;
    }
    if (held || result.received.find("HELD") == std::string::npos) continue;
    held = true;
    tcflow(slave, TCOOFF);
    kill(run, signal);
    WriteFile(release, "\n");
    // Past the child, the first write of the exit handler waits for the
    // terminal; a run that ends first ends the wait too.
    long call = Running;
    while (!HasEnded(run) && (call = BlockedInSystemCall(run)) != SYS_write && call != Unknown)
      sched_yield();
    result.landed = call == SYS_write;
    kill(run, signal);
    tcflow(slave, TCOON);
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  close(master);
  close(slave);
  return result;
}

// A break that comes while the exit handler draws its screen, as the second
// hangup of a window that closes does, still leaves no FILE_ID.DIZ behind;
// the screen ends where the break took effect, as before, with 255.
TEST(DescriptionOwnershipTest, ASecondBreakDuringTheExitHandlerStillRemovesTheDescription) {
  for (int signal : {SIGHUP, SIGINT, SIGTERM}) {
    Layout layout;
    DoubleBreak run = BreakTwice(layout, signal);
    ASSERT_TRUE(run.landed) << strsignal(signal) << "\n" << run.received;
    EXPECT_EQ(run.exitCode, 255) << strsignal(signal);
    EXPECT_NE(run.received.find("Abnormal Exit"), std::string::npos) << strsignal(signal);
    EXPECT_EQ(run.received.find("User Termination"), std::string::npos) << strsignal(signal);
    EXPECT_FALSE(FileExists(layout.source + "/FILE_ID.DIZ")) << strsignal(signal);
    EXPECT_EQ(ReadFile(layout.source + "/a.mod"), "a") << strsignal(signal);
  }
}

}  // namespace
