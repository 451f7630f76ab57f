// SPDX-License-Identifier: MIT
#include "support/held_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The program's memory as text up to its zero byte, page by page: a read
// across into an unmapped page would fail as a whole.
std::string ReadTraceeString(pid_t pid, unsigned long address) {
  constexpr unsigned long PageSize = 4096;
  std::string text;
  // Bounds the search when no zero byte turns up: no new read starts once four pages of text are
  // gathered.
  while (text.size() < 4 * PageSize) {
    char chunk[PageSize];
    // Up to the end of the page: address 0x1FF0 gives 16 bytes, and the next round starts on the
    // boundary at 0x2000.
    const unsigned long length = PageSize - (address % PageSize);
    struct iovec local = {chunk, length};
    // An address in the traced process, never dereferenced here.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    struct iovec remote = {reinterpret_cast<void*>(address), length};
    const ssize_t got = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (got <= 0) break;
    const std::string_view part(chunk, static_cast<std::size_t>(got));
    const std::size_t end = part.find('\0');
    text.append(part.substr(0, end));
    if (end != std::string_view::npos) break;
    address += static_cast<unsigned long>(got);
  }
  return text;
}

// The path a call names first, and whether it is the kind of call the hold
// waits for.
bool MatchesHold(pid_t pid, const user_regs_struct& registers, const SyscallHold& hold) {
  // The order in which x86-64 Linux passes system call arguments; the fourth is in r10. Four are
  // enough, as the highest index used below is 3.
  const unsigned long arguments[] = {registers.rdi, registers.rsi, registers.rdx, registers.r10};
  int pathIndex = -1;
  int flagsIndex = -1;
  // At a system call stop the number is in orig_rax, since rax is used for the result.
  switch (registers.orig_rax) {
    case SYS_unlink:
      if (hold.kind == SyscallHold::Kind::Removal) pathIndex = 0;
      break;
    case SYS_rename:
      if (hold.kind == SyscallHold::Kind::Removal) pathIndex = 0;
      if (hold.kind == SyscallHold::Kind::Placing) pathIndex = 1;
      break;
    case SYS_unlinkat:
      if (hold.kind == SyscallHold::Kind::Removal) pathIndex = 1;
      break;
    case SYS_renameat:
    case SYS_renameat2:
      // The *at calls take a directory descriptor before each path, so source and target are
      // arguments 1 and 3 instead of 0 and 1.
      if (hold.kind == SyscallHold::Kind::Removal) pathIndex = 1;
      if (hold.kind == SyscallHold::Kind::Placing) pathIndex = 3;
      break;
    case SYS_open:
      if (hold.kind == SyscallHold::Kind::Reading) pathIndex = 0, flagsIndex = 1;
      break;
    case SYS_openat:
      if (hold.kind == SyscallHold::Kind::Reading) pathIndex = 1, flagsIndex = 2;
      break;
    default:
      break;
  }
  if (pathIndex < 0) return false;
  // O_RDONLY is zero, so both the access mode and O_PATH must be clear; other flags, such as
  // O_CLOEXEC, do not matter.
  if (flagsIndex >= 0 && (arguments[flagsIndex] & (O_PATH | O_ACCMODE)) != O_RDONLY) return false;
  // Compares the text as the program passed it: a relative spelling of the same file does not
  // match.
  return ReadTraceeString(pid, arguments[pathIndex]) == hold.path;
}

std::string ProcText(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sleeping inside an open, as a program does that waits for a lease the
// held run holds.
bool SleepsInOpen(pid_t pid) {
  const std::string status = ProcText(pid, "stat");
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last one
  // counts: in "42 (a) b) S 1" the state is two characters after it.
  const std::size_t close = status.rfind(')');
  if (close == std::string::npos || close + 2 >= status.size() || status[close + 2] != 'S')
    return false;
  const std::string call = ProcText(pid, "syscall");
  const std::string number = call.substr(0, call.find(' '));
  return number == std::to_string(SYS_openat) || number == std::to_string(SYS_open);
}

// Returns the process still asleep in an open, which the caller must reap, or -1 when it has ended
// and was reaped here.
pid_t StartAction(const std::function<void()>& action) {
  const pid_t pid = fork();
  if (pid == 0) {
    action();
    // Leaves without the exit handlers and buffered output copied from the test process.
    _exit(0);
  }
  for (;;) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    if (SleepsInOpen(pid)) return pid;
    usleep(1000);
  }
}

}  // namespace

RunResult RunHeldAtSyscall(const std::string& program, const std::vector<std::string>& arguments,
                           const RunOptions& options, const SyscallHold& hold,
                           const std::function<void()>& action, bool& held) {
  held = false;
  int outPipe[2];
  int errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) std::abort();
  ExecVectors vectors;
  FillExecVectors(vectors, program, arguments, options);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    const int input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    EnterChildState(options);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // Stops before the exec, so that the parent can set its trace options first.
    raise(SIGSTOP);
    execve(program.c_str(), vectors.argv.data(), vectors.envp.data());
    _exit(127);
  }
  // Closed before StartAction forks: a write end inherited by the action would keep ReadAll from
  // seeing the end of the output.
  close(outPipe[1]);
  close(errPipe[1]);
  int status = 0;
  waitpid(child, &status, 0);
  // TRACESYSGOOD sets bit 0x80 in system call stops, which tells them from real SIGTRAPs; EXITKILL
  // ends the child if the test process dies.
  ptrace(PTRACE_SETOPTIONS, child, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  int occurrences = 0;
  // System call stops alternate between entry and exit. Signal and event stops leave this alone,
  // or every later entry would be taken for an exit.
  bool entering = true;
  pid_t waiting = -1;
  // Passed on at the next resume. It starts at zero, so the SIGSTOP the child raised for itself is
  // dropped.
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, child, nullptr, signal) != 0) break;
    signal = 0;
    if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      if (status >> 16 == 0) signal = WSTOPSIG(status);  // a signal, not an event
      continue;
    }
    const bool entry = entering;
    entering = !entering;
    user_regs_struct registers;
    if (!entry || ptrace(PTRACE_GETREGS, child, nullptr, &registers) != 0) continue;
    // Counts matching calls only: with occurrence 2 the first match gives 1 < 2 and runs on, the
    // second is held.
    if (!MatchesHold(child, registers, hold) || ++occurrences < hold.occurrence) continue;
    held = true;
    // The child stays stopped before its call has taken effect until the detach, so the action
    // sees the files as they were.
    waiting = StartAction(action);
    ptrace(PTRACE_DETACH, child, nullptr, nullptr);
    break;
  }
  RunResult result;
  result.output = ReadAll(outPipe[0]);
  result.errors = ReadAll(errPipe[0]);
  close(outPipe[0]);
  close(errPipe[0]);
  // When the loop ended because the child did, status already holds its end and there is nothing
  // left to wait for.
  if (WIFSTOPPED(status) || held) waitpid(child, &status, 0);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // Last, since the action may have been waiting for the held run to end.
  if (waiting > 0) waitpid(waiting, nullptr, 0);
  return result;
}
