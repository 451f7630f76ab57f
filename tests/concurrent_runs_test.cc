#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// A ziplark run started in the background, without a terminal.
pid_t StartZiplark(const std::string& directory, const std::vector<std::string>& arguments,
                   const std::string& output) {
  const pid_t child = fork();
  if (child != 0) return child;
  setsid();
  unsetenv("COMSPEC");
  if (chdir(directory.c_str()) != 0) _exit(127);
  const int input = open("/dev/null", O_RDONLY);
  const int written = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(input, 0);
  dup2(written, 1);
  dup2(written, 2);
  for (int descriptor = 3; descriptor < 1024; ++descriptor) close(descriptor);
  std::vector<char*> argv{const_cast<char*>(ZIPLARK_BINARY)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(ZIPLARK_BINARY, argv.data());
  _exit(127);
}

int ExitCodeOf(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Without reaping it.
bool HasEnded(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
         info.si_pid == child;
}

std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; list >> child;) children.push_back(child);
  return children;
}

bool HasOpen(pid_t process, const std::string& path) {
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path(), unreadable) == path) return true;
  }
  return false;
}

// The interpreter child of the run once it has the archive open: then it
// has read, or is about to read, the archive as it stands.
pid_t InterpreterWithOpen(pid_t run, const std::string& archive) {
  for (;;) {
    for (pid_t child : ChildrenOf(run)) {
      if (HasOpen(child, archive)) return child;
    }
    if (HasEnded(run)) return 0;
    usleep(100);
  }
}

// True once the process waits for a lock, as the kernel lists it.
bool WaitsForLock(pid_t process) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, kind, mode, access;
    pid_t holder = 0;
    if (fields >> number >> arrow >> kind >> mode >> access >> holder && arrow == "->" &&
        holder == process) {
      return true;
    }
  }
  return false;
}

std::string RandomData(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator());
  return data;
}

// Two runs in two directories that share one destination, and one
// archive: the first run's interpreter is stopped once it has read the
// archive, the second run goes on meanwhile as far as it can, then the
// first goes on. Neither run's file may be lost, nor the first run's
// source deleted when its ziplark was killed inside the update.
TEST(ConcurrentRunsTest, TwoRunsOnOneArchiveLoseNoFile) {
  for (const bool killFirst : {false, true}) {
    TemporaryDirectory root;
    for (const char* name : {"c1", "c2", "out"}) std::filesystem::create_directory(root / name);
    const std::string archive = root / "out/SONG.ZIP";
    WriteFile(root / "KEEP.TXT", "an entry of the old archive");
    ASSERT_EQ(RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "out\\SONG", "KEEP.TXT"},
                                RunOptions{root.Path(), {}, {}})
                  .exitCode,
              0);
    // Large enough that the first interpreter is seen with the archive open.
    const std::string voc = RandomData(24 << 20, 1);
    WriteFile(root / "c1/song.voc", voc);
    WriteFile(root / "c2/song.mod", "the song of the second run");

    const pid_t first = StartZiplark(root / "c1", {"voc", "..\\out"}, root / "first.out");
    const pid_t interpreter = InterpreterWithOpen(first, archive);
    ASSERT_NE(interpreter, 0) << ReadFile(root / "first.out");
    kill(interpreter, SIGSTOP);
    if (killFirst) kill(first, SIGKILL);
    const pid_t second = StartZiplark(root / "c2", {"mod", "..\\out"}, root / "second.out");
    while (!HasEnded(second) && !WaitsForLock(second)) usleep(100);
    kill(interpreter, SIGCONT);
    if (killFirst) {
      waitpid(first, nullptr, 0);
      // The killed run's interpreter is no child of this test.
      while (kill(interpreter, 0) == 0) usleep(1000);
    } else {
      EXPECT_EQ(ExitCodeOf(first), 0) << ReadFile(root / "first.out");
    }
    EXPECT_EQ(ExitCodeOf(second), 0) << ReadFile(root / "second.out");

    const std::string shown = killFirst ? "first run killed" : "both runs whole";
    EXPECT_EQ(ShellOutput("unzip -p " + archive + " KEEP.TXT"), "an entry of the old archive") << shown;
    EXPECT_EQ(ShellOutput("unzip -p " + archive + " SONG.MOD"), "the song of the second run") << shown;
    EXPECT_FALSE(FileExists(root / "c2/song.mod")) << shown;
    EXPECT_TRUE(ShellOutput("unzip -p " + archive + " SONG.VOC") == voc) << shown;
    EXPECT_EQ(FileExists(root / "c1/song.voc"), killFirst) << shown;
  }
}

// A run that waits for another's archive ends on Ctrl-C like at any other
// moment, having touched nothing.
TEST(ConcurrentRunsTest, CtrlCEndsTheWaitForAnotherRun) {
  TemporaryDirectory root;
  for (const char* name : {"c", "out"}) std::filesystem::create_directory(root / name);
  WriteFile(root / "c/song.mod", "the song");
  const int other = open((root / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  const pid_t run = StartZiplark(root / "c", {"mod", "..\\out"}, root / "run.out");
  while (!HasEnded(run) && !WaitsForLock(run)) usleep(100);
  kill(run, SIGINT);
  EXPECT_EQ(ExitCodeOf(run), 255) << ReadFile(root / "run.out");
  close(other);
  EXPECT_EQ(ReadFile(root / "c/song.mod"), "the song");
  EXPECT_FALSE(FileExists(root / "out/SONG.ZIP"));
  EXPECT_FALSE(FileExists(root / "c/FILE_ID.DIZ"));
}

// An interpreter between ziplark and PKZIP that closes the descriptors it
// inherited (the shell can name 3 to 9, which holds ziplark's few) must not
// leave PKZIP waiting for the lock its own run holds.
TEST(ConcurrentRunsTest, AnInterpreterThatClosesDescriptorsDoesNotHangTheRun) {
  TemporaryDirectory root;
  for (const char* name : {"c", "out"}) std::filesystem::create_directory(root / name);
  WriteFile(root / "c/song.mod", "the song");
  const std::string wrapper = root / "closing-interpreter";
  std::string closing;
  for (int descriptor = 3; descriptor <= 9; ++descriptor) closing += " " + std::to_string(descriptor) + "<&-";
  WriteFile(wrapper, "#!/bin/sh\nexec" + closing + " \"" DOSCMD_BINARY "\" \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  RunOptions options;
  options.directory = root / "c";
  options.set = {{"COMSPEC", wrapper}};
  const RunResult run = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../out"}, options);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ShellOutput("unzip -p " + (root / "out/SONG.ZIP") + " SONG.MOD"), "the song");
}

}  // namespace
