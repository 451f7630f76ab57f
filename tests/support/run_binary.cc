// SPDX-License-Identifier: MIT
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Starts programs for tests and collects their output and exit state, with helpers for files,
// directories and shell commands. RunProgramForTest gives the child two pipes; RunInTerminal gives
// it a pseudo-terminal for input and errors and a pipe for output. Both build the exec vectors
// before the fork, and in the child place the standard handles, call EnterChildState and then
// exec. The parent closes its write ends so that the end of the output can be seen.
extern char** environ;

TemporaryDirectory::TemporaryDirectory() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/ziplark-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so the pattern itself becomes the path.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // Read-only files and directories left by tests must not stop the cleanup.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Changing permissions through a link would reach its target, which may lie outside this
    // directory.
    if (!it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool FileExists(const std::string& path) {
  struct stat status;
  // lstat looks at a link itself, so a dangling one counts as existing.
  return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> NamesInDirectory(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

// Returns only when every copy of the write end is closed, those of the child's own children
// included, or when a read fails. The descriptor stays open.
std::string ReadAll(int descriptor) {
  std::string text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(descriptor, chunk, sizeof chunk)) > 0) text.append(chunk, got);
  return text;
}

// Root passes permission checks, so tests that rely on them need another user id. The -1 for an
// ordinary user makes EnterChildState keep the current one.
int UserBoundByPermissions() {
  constexpr int Nobody = 65534;
  return geteuid() == 0 ? Nobody : -1;
}

// In the forked child, before exec, once the standard handles are in place:
// nothing else that the test process holds open reaches the program.
void EnterChildState(const RunOptions& options) {
  close_range(3, ~0U, 0);
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
  // The group goes first: once the user id is no longer root's, setgid would be refused.
  if (options.userId >= 0 && (setgid(options.userId) != 0 || setuid(options.userId) != 0))
    _exit(126);
  if (options.fileLimit > 0) {
    // Sets the hard limit too, so an unprivileged program cannot raise it again.
    struct rlimit limit = {static_cast<rlim_t>(options.fileLimit),
                           static_cast<rlim_t>(options.fileLimit)};
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Names in set replace inherited ones: with PATH=/bin inherited and PATH set to /x, the old entry
// is dropped and PATH=/x appended. A name in both lists ends up set.
std::vector<std::string> BuildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string variable(*entry);
    std::string name = variable.substr(0, variable.find('='));
    bool dropped = false;
    for (const auto& unsetName : unset) dropped |= (name == unsetName);
    for (const auto& [setName, value] : set) dropped |= (name == setName);
    if (!dropped) environment.push_back(variable);
  }
  for (const auto& [name, value] : set) environment.push_back(name + "=" + value);
  return environment;
}

// The vectors hold pointers into program, arguments and vectors.environment, so these must stay
// alive and unchanged until the exec. Entries are appended, so vectors must come in empty.
void FillExecVectors(ExecVectors& vectors, const std::string& program,
                     const std::vector<std::string>& arguments, const RunOptions& options) {
  vectors.environment = BuildEnvironment(options.set, options.unset);
  vectors.argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments)
    vectors.argv.push_back(const_cast<char*>(argument.c_str()));
  vectors.argv.push_back(nullptr);
  for (auto& variable : vectors.environment) vectors.envp.push_back(variable.data());
  vectors.envp.push_back(nullptr);
}

RunResult RunProgramForTest(const std::string& program, const std::vector<std::string>& arguments,
                            const RunOptions& options) {
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) std::abort();
  ExecVectors vectors;
  FillExecVectors(vectors, program, arguments, options);

  pid_t child = fork();
  if (child == 0) {
    // A new session has no controlling terminal, so the program cannot reach the tester's through
    // /dev/tty.
    setsid();
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    EnterChildState(options);
    execve(program.c_str(), vectors.argv.data(), vectors.envp.data());
    // Reached only if the exec failed; 126 means that EnterChildState failed before it.
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult result;
  // Standard error is small; read it after standard output closes.
  result.output = ReadAll(outPipe[0]);
  result.errors = ReadAll(errPipe[0]);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// A final newline adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

TerminalRun RunInTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const RunOptions& options, const std::string& trigger, int signal,
                          const std::string& answer) {
  ExecVectors vectors;
  FillExecVectors(vectors, program, arguments, options);

  int master = -1;
  int slave = -1;
  struct winsize size = {static_cast<unsigned short>(options.terminalRows), 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  // Taken before the fork, so that it shows the modes before the program can change them.
  struct termios before;
  tcgetattr(slave, &before);
  int outPipe[2];
  if (pipe(outPipe) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, 0);
    dup2(outPipe[1], 1);
    dup2(slave, 2);
    EnterChildState(options);
    execve(program.c_str(), vectors.argv.data(), vectors.envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  TerminalRun run;
  // Without a trigger the signal goes out right after the fork, perhaps before the exec.
  bool signalled = trigger.empty();
  if (signalled && signal != 0) kill(child, signal);
  bool answered = answer.empty();
  bool outputOpen = true;
  for (;;) {
    int status;
    if (waitpid(child, &status, WNOHANG) == child) {
      if (WIFEXITED(status)) run.result.exitCode = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) run.result.signal = WTERMSIG(status);
      break;
    }
    // poll skips a negative descriptor; a closed pipe left in the set would report a hangup at
    // once in every round. The 50 ms timeout bounds how late the child's end is noticed.
    struct pollfd ready[2] = {{master, POLLIN, 0}, {outputOpen ? outPipe[0] : -1, POLLIN, 0}};
    if (poll(ready, 2, 50) <= 0) continue;
    char chunk[4096];
    if (ready[0].revents & POLLIN) {
      ssize_t got = read(master, chunk, sizeof chunk);
      if (got > 0) run.terminalOutput.append(chunk, got);
    }
    if (ready[1].revents & (POLLIN | POLLHUP)) {
      ssize_t got = read(outPipe[0], chunk, sizeof chunk);
      if (got > 0) run.result.output.append(chunk, got);
      if (got <= 0) outputOpen = false;
    }
    // Searches all the output so far, as a query may be split over two reads. The answer is sent
    // once and reaches the program as typed input.
    if (!answered && run.terminalOutput.find("\x1b[6n") != std::string::npos) {
      answered = true;
      ssize_t ignored = write(master, answer.data(), answer.size());
      (void)ignored;
    }
    if (!signalled && run.terminalOutput.find(trigger) != std::string::npos) {
      signalled = true;
      kill(child, signal);
    }
  }
  char chunk[4096];
  ssize_t got;
  // The slave is still open here, so reading an empty master would block instead of ending.
  fcntl(master, F_SETFL, O_NONBLOCK);
  while ((got = read(master, chunk, sizeof chunk)) > 0) run.terminalOutput.append(chunk, got);
  while ((got = read(outPipe[0], chunk, sizeof chunk)) > 0) run.result.output.append(chunk, got);
  struct termios after;
  tcgetattr(slave, &after);
  // Compares the four flag words only, not the control characters or speeds.
  run.modeRestored = before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
                     before.c_cflag == after.c_cflag && before.c_lflag == after.c_lflag;
  close(master);
  close(slave);
  close(outPipe[0]);
  return run;
}

// Captures standard output only and drops the exit status; a failed popen gives an empty string.
std::string ShellOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  std::size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  return output;
}
