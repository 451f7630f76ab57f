// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_binary.h"

namespace {

// A program started in the background in the directory, without a terminal,
// with the variables set and, when one is given, a descriptor of the test's
// kept open under the number 20.
constexpr int HandedDescriptor = 20;
pid_t StartInBackground(const std::string& directory, const std::vector<std::string>& arguments,
                        const std::string& output,
                        const std::vector<std::pair<std::string, std::string>>& set = {},
                        int handed = -1) {
  const pid_t child = fork();
  if (child != 0) return child;
  setsid();
  unsetenv("COMSPEC");
  for (const auto& [name, value] : set) setenv(name.c_str(), value.c_str(), 1);
  if (chdir(directory.c_str()) != 0) _exit(127);
  const int input = open("/dev/null", O_RDONLY);
  const int written = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(input, 0);
  dup2(written, 1);
  dup2(written, 2);
  if (handed >= 0) dup2(handed, HandedDescriptor);
  for (int descriptor = 3; descriptor < 1024; ++descriptor) {
    if (handed < 0 || descriptor != HandedDescriptor) close(descriptor);
  }
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// A ziplark run started in the background, without a terminal.
pid_t StartZiplark(const std::string& directory, std::vector<std::string> arguments,
                   const std::string& output,
                   const std::vector<std::pair<std::string, std::string>>& set = {}) {
  arguments.insert(arguments.begin(), ZIPLARK_BINARY);
  return StartInBackground(directory, arguments, output, set);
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
  std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                     "/children");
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

// The waits for a lock that the kernel lists: the waiting process, and the
// file as "major:minor:inode".
std::vector<std::pair<pid_t, std::string>> LockWaits() {
  std::ifstream locks("/proc/locks");
  std::vector<std::pair<pid_t, std::string>> waits;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, kind, mode, access, file;
    pid_t waiting = 0;
    if (fields >> number >> arrow >> kind >> mode >> access >> waiting >> file && arrow == "->") {
      waits.emplace_back(waiting, file);
    }
  }
  return waits;
}

// True once the process waits for a lock, as the kernel lists it.
bool WaitsForLock(pid_t process) {
  return std::ranges::any_of(LockWaits(), [&](const auto& wait) { return wait.first == process; });
}

// True once any process waits for the lock of that file.
bool SomeoneWaitsForLockOn(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return false;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                static_cast<unsigned long long>(status.st_ino));
  return std::ranges::any_of(LockWaits(), [&](const auto& wait) { return wait.second == file; });
}

// An executable script that runs the bundled interpreter after the shell
// case branches given.
std::string Interpreter(const TemporaryDirectory& root, const std::string& branches) {
  std::string path = root / "interpreter";
  WriteFile(path,
            "#!/bin/sh\ncase \"$*\" in " + branches + " esac\nexec '" DOSCMD_BINARY "' \"$@\"\n");
  chmod(path.c_str(), 0755);
  return path;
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
    EXPECT_EQ(ShellOutput("unzip -p " + archive + " KEEP.TXT"), "an entry of the old archive")
        << shown;
    EXPECT_EQ(ShellOutput("unzip -p " + archive + " SONG.MOD"), "the song of the second run")
        << shown;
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
  for (int descriptor = 3; descriptor <= 9; ++descriptor)
    closing += " " + std::to_string(descriptor) + "<&-";
  WriteFile(wrapper, "#!/bin/sh\nexec" + closing + " \"" DOSCMD_BINARY "\" \"$@\"\n");
  chmod(wrapper.c_str(), 0755);
  RunOptions options;
  options.directory = root / "c";
  options.set = {{"COMSPEC", wrapper}};
  const RunResult run = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../out"}, options);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(ShellOutput("unzip -p " + (root / "out/SONG.ZIP") + " SONG.MOD"), "the song");
}

// The lock a program inherits counts only where the descriptor it is
// handed holds it itself. A variable that names a descriptor of the
// directory that holds nothing lends nothing: PKZIP waits for whoever holds
// the lock. One whose descriptor is gone (or never was) is refused at once,
// as waiting might mean waiting for the very run that waits for PKZIP.
TEST(ConcurrentRunsTest, ALockIsBorrowedOnlyFromADescriptorThatHoldsIt) {
  for (const bool ofTheDirectory : {true, false}) {
    const std::string shown = ofTheDirectory ? "a descriptor of the directory" : "no descriptor";
    TemporaryDirectory root;
    std::filesystem::create_directory(root / "out");
    WriteFile(root / "BIG.DAT", "the data");
    const int other = open((root / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    struct stat status;
    ASSERT_EQ(stat((root / "out").c_str(), &status), 0);
    const std::string forged = std::to_string(HandedDescriptor) + ":" +
                               std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    const int handed =
        ofTheDirectory ? open((root / "out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    const pid_t pkzip = StartInBackground(
        root.Path(), {DOSCMD_BINARY, "/C", "PKZIP.EXE", "-a", "OUT\\SONG", "BIG.DAT"},
        root / "pkzip.out", {{"ZIPLARK_DIRECTORY_LOCK", forged}}, handed);
    if (handed >= 0) close(handed);
    if (ofTheDirectory) {
      while (!HasEnded(pkzip) && !WaitsForLock(pkzip)) usleep(100);
      EXPECT_FALSE(HasEnded(pkzip)) << shown << ": PKZIP waits";
      EXPECT_FALSE(FileExists(root / "out/SONG.ZIP")) << shown;
      close(other);
      EXPECT_EQ(ExitCodeOf(pkzip), 0) << shown << "\n" << ReadFile(root / "pkzip.out");
      EXPECT_EQ(ShellOutput("unzip -p " + (root / "out/SONG.ZIP") + " BIG.DAT"), "the data")
          << shown;
    } else {
      EXPECT_EQ(ExitCodeOf(pkzip), 15) << shown << "\n" << ReadFile(root / "pkzip.out");
      EXPECT_FALSE(FileExists(root / "out/SONG.ZIP")) << shown;
      close(other);
    }
  }
}

// A job that the interpreter leaves running keeps every descriptor the run
// handed on, the destination's lock among them; the run goes on at once all
// the same.
TEST(ConcurrentRunsTest, AJobTheInterpreterLeavesRunningHoldsNothingUp) {
  TemporaryDirectory root;
  for (const char* name : {"c", "out"}) std::filesystem::create_directory(root / name);
  for (const char* name : {"a", "b"}) WriteFile(root / ("c/" + std::string(name) + ".mod"), name);
  const std::string job =
      "while [ -d '" + root.Path() + "' ] && [ ! -e '" + (root / "go") + "' ]; do sleep 0.01; done";
  const std::string interpreter =
      Interpreter(root, "*PKZIP*) (" + job + ") </dev/null >/dev/null 2>&1 & ;;");
  const pid_t run =
      StartZiplark(root / "c", {"mod", "../out"}, root / "run.out", {{"COMSPEC", interpreter}});
  while (!HasEnded(run) && !WaitsForLock(run)) usleep(100);
  const bool heldUp = !HasEnded(run);
  WriteFile(root / "go", "");
  EXPECT_FALSE(heldUp) << "the run waited for the job";
  EXPECT_EQ(ExitCodeOf(run), 0) << ReadFile(root / "run.out");
  EXPECT_EQ(NamesInDirectory(root / "out"), (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
  EXPECT_EQ(NamesInDirectory(root / "c"), std::vector<std::string>{});
}

// The same job when the run ends on a failure with the lock in hand: the
// lock goes with the run, and a later run into the destination goes on.
TEST(ConcurrentRunsTest, AJobTheInterpreterLeavesRunningHoldsNoLaterRunUp) {
  TemporaryDirectory root;
  for (const char* name : {"c", "d", "out"}) std::filesystem::create_directory(root / name);
  WriteFile(root / "c/a.mod", "a");
  WriteFile(root / "d/b.mod", "b");
  const std::string job =
      "while [ -d '" + root.Path() + "' ] && [ ! -e '" + (root / "go") + "' ]; do sleep 0.01; done";
  const std::string interpreter =
      Interpreter(root, "*PKZIP*) (" + job + ") </dev/null >/dev/null 2>&1 & exit 3 ;;");
  const pid_t failing =
      StartZiplark(root / "c", {"mod", "../out"}, root / "failing.out", {{"COMSPEC", interpreter}});
  EXPECT_EQ(ExitCodeOf(failing), 1) << ReadFile(root / "failing.out");
  const pid_t later = StartZiplark(root / "d", {"mod", "../out"}, root / "later.out");
  while (!HasEnded(later) && !WaitsForLock(later)) usleep(100);
  const bool heldUp = !HasEnded(later);
  WriteFile(root / "go", "");
  EXPECT_FALSE(heldUp) << "the later run waited for the job";
  EXPECT_EQ(ExitCodeOf(later), 0) << ReadFile(root / "later.out");
  EXPECT_EQ(ReadFile(root / "c/a.mod"), "a");
  EXPECT_EQ(NamesInDirectory(root / "out"), std::vector<std::string>{"B.ZIP"});
}

// A run that the interpreter starts into the destination of the run that
// started it, while that one holds the destination and waits for the
// interpreter, works under the lock it inherited instead of waiting for it.
// Whether or not an interpreter in between kept the lock's descriptor open
// for it: where it closed it, the inner run cannot work under the outer
// one's lock, and stops with its file kept instead of waiting for the run
// that waits for it.
TEST(ConcurrentRunsTest, ARunStartedByTheInterpreterIntoTheSameDestinationDoesNotHang) {
  for (const bool descriptorClosed : {false, true}) {
    TemporaryDirectory root;
    for (const char* name : {"c", "d", "out"}) std::filesystem::create_directory(root / name);
    WriteFile(root / "c/song.mod", "the song");
    WriteFile(root / "d/tune.mod", "the tune");
    const std::string inner = root / "inner";
    WriteFile(inner,
              std::string("#!/bin/bash\n") +
                  (descriptorClosed ? "eval \"exec ${ZIPLARK_DIRECTORY_LOCK%%:*}<&-\"\n" : "") +
                  "exec env -u COMSPEC '" ZIPLARK_BINARY "' \"$@\"\n");
    chmod(inner.c_str(), 0755);
    const std::string nested =
        "(cd ../d && '" + inner + "' mod ../out > ../nested.out 2>&1; echo $? > ../nested.exit)";
    const std::string interpreter = Interpreter(root, "*PKZIP*SONG*) " + nested + " ;;");
    const pid_t run =
        StartZiplark(root / "c", {"mod", "../out"}, root / "run.out", {{"COMSPEC", interpreter}});
    while (!HasEnded(run) && !SomeoneWaitsForLockOn(root / "out")) usleep(100);
    const bool hangs = !HasEnded(run);
    if (hangs) kill(-run, SIGKILL);
    ASSERT_FALSE(hangs) << "the inner run waits for the outer one (descriptor closed: "
                        << descriptorClosed << ")";
    EXPECT_EQ(ExitCodeOf(run), 0) << ReadFile(root / "run.out");
    EXPECT_EQ(ShellOutput("unzip -p " + (root / "out/SONG.ZIP") + " SONG.MOD"), "the song");
    EXPECT_FALSE(FileExists(root / "c/song.mod"));
    if (descriptorClosed) {
      EXPECT_NE(ReadFile(root / "nested.exit"), "0\n") << ReadFile(root / "nested.out");
      EXPECT_EQ(ReadFile(root / "d/tune.mod"), "the tune");
      EXPECT_FALSE(FileExists(root / "out/TUNE.ZIP"));
    } else {
      EXPECT_EQ(ReadFile(root / "nested.exit"), "0\n") << ReadFile(root / "nested.out");
      EXPECT_EQ(ShellOutput("unzip -p " + (root / "out/TUNE.ZIP") + " TUNE.MOD"), "the tune");
      EXPECT_FALSE(FileExists(root / "d/tune.mod"));
    }
  }
}

}  // namespace
