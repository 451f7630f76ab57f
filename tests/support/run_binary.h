// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_SUPPORT_RUN_BINARY_H_
#define ZIPLARK_TESTS_SUPPORT_RUN_BINARY_H_

#include <string>
#include <utility>
#include <vector>

// A temporary directory, removed with everything in it when it goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
// What a descriptor gives until its end.
std::string ReadAll(int descriptor);
bool FileExists(const std::string& path);
// The names a directory holds, sorted.
std::vector<std::string> NamesInDirectory(const std::string& directory);

struct RunResult {
  int exitCode = -1;   // the exit status, or -1 when ended by a signal
  int signal = 0;      // the signal that ended it, if any
  std::string output;  // standard output
  std::string errors;  // standard error
};

struct RunOptions {
  std::string directory;                                 // working directory
  std::vector<std::pair<std::string, std::string>> set;  // variables to set
  std::vector<std::string> unset;                        // variables to remove
  int userId = -1;                                       // run as this user (and group) when set
  int fileLimit = 0;                                     // limit on open files when set
  int terminalRows = 25;  // the size of the pseudo-terminal, when there is one
};

// The user to run a program as where the host's permissions must bind it:
// nobody when the tests run as root, whom no permission stops, else the
// tests' own user (-1), who cannot become another.
int UserBoundByPermissions();

// Runs a program without a controlling terminal (a session of its own), so
// ziplark draws on its detached screen and prints the screen text at the end.
RunResult RunProgramForTest(const std::string& program, const std::vector<std::string>& arguments,
                            const RunOptions& options);

// Runs a program on a pseudo-terminal of the given size that is its
// controlling terminal. When the terminal output first holds trigger,
// signal (if any) is sent to the program. Output is everything the program
// wrote to the terminal.
struct TerminalRun {
  RunResult result;
  std::string terminalOutput;
  bool modeRestored = false;  // the terminal's mode at the end equals the one at start
};
TerminalRun RunInTerminal(const std::string& program, const std::vector<std::string>& arguments,
                          const RunOptions& options, const std::string& trigger = "",
                          int signal = 0, const std::string& answer = "");

// In a forked child, once the standard handles are in place: closes every
// other descriptor and takes the options' directory, user and limits.
void EnterChildState(const RunOptions& options);

// This process's environment with the variables of set put in, each in
// place of any of its name, and those named in unset taken out.
std::vector<std::string> BuildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset = {});

// The argument and environment vectors for execve, and the strings they
// point into.
struct ExecVectors {
  std::vector<std::string> environment;
  std::vector<char*> argv;
  std::vector<char*> envp;
};
void FillExecVectors(ExecVectors& vectors, const std::string& program,
                     const std::vector<std::string>& arguments, const RunOptions& options);

// Runs a shell command and gives its standard output.
std::string ShellOutput(const std::string& command);

// Splits text into lines at "\n".
std::vector<std::string> Lines(const std::string& text);

#endif  // ZIPLARK_TESTS_SUPPORT_RUN_BINARY_H_
