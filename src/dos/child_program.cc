// SPDX-License-Identifier: MIT
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <string>
#include <vector>

#include "dos/break_watch.h"
#include "dos/bundled_interpreter.h"
#include "dos/child_start.h"
#include "dos/dos.h"
#include "dosview/break_signals.h"
#include "dosview/code_page.h"
#include "dosview/directory_snapshot.h"
#include "dosview/dos_errors.h"

namespace {

// How the child ended, in the high byte of its exit word: a user's break, or
// a critical error, which stands for every other signal.
constexpr std::uint16_t EndedByBreak = 0x100;
constexpr std::uint16_t EndedByCriticalError = 0x200;

std::uint16_t childExitWord = 0;

// The words of the tail, each handed over in the host's UTF-8 as the child
// expects its arguments.
std::vector<std::string> SplitTail(std::string_view tail) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < tail.size()) {
    std::size_t end = tail.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = tail.size();
    if (end > start) words.push_back(Utf8FromCodePage437(tail.substr(start, end - start)));
    start = end + 1;
  }
  return words;
}

// ENOENT means a missing program, or a missing directory on the way to it.
bool DirectoryOfExists(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  struct stat status;
  return stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::uint16_t ExitWordOf(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint16_t>(WEXITSTATUS(status) & 0xFF);
  int signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  bool userBreak = std::ranges::find(BreakSignals, signal) != std::end(BreakSignals);
  return userBreak ? EndedByBreak : EndedByCriticalError;
}

}  // namespace

int RunProgram(std::string_view programPath, std::string_view commandTail) {
  CheckBreak();
  childExitWord = 0;
  std::string program = LaunchPath(programPath);
  if (program.empty()) return DosFileNotFound;
  std::vector<std::string> words = SplitTail(Text<126>(commandTail).View());
  std::vector<char*> arguments{program.data()};
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);

  HandOnDirectorySnapshot();
  pid_t child = 0;
  int error = StartChild(arguments.data(), child);
  if (error != 0) return DosErrorFromErrno(error, DosOperation::Launch, DirectoryOfExists(program));

  int status = 0;
  for (;;) {
    pid_t ended = waitpid(child, &status, WUNTRACED);
    if (ended < 0 && errno == EINTR) continue;
    if (ended != child) break;
    if (!WIFSTOPPED(status)) {
      childExitWord = ExitWordOf(status);
      break;
    }
    if (StopWithChild()) kill(child, SIGCONT);
  }
  return 0;
}

std::uint16_t ChildExitWord() {
  CheckBreak();
  std::uint16_t word = childExitWord;
  childExitWord = 0;
  return word;
}
