// SPDX-License-Identifier: MIT
#include "fault/fault_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>

#include "support/run_binary.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs ziplark in a session of its own, strikes it or one of its children with a planned fault and
// records what happened in an Outcome. LaunchZiplark starts it and then loops: it checks for the
// end, pumps output, advances the fault from Waiting through Delaying to Done, and resends
// signals, with Run holding the state between steps. Afterwards WaitForDescendants reaps whatever
// is left, waiting for any child of the calling process, so the caller should be a subreaper
// without other children of its own. RunCommand is a plain helper beside this, capturing the
// output of an ordinary command.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Needs a non-blocking descriptor, since it reads until nothing is left. At the end it closes the
// descriptor and sets the caller's variable to -1, which ppoll, later reads and the closing code
// all take as finished.
void ReadAvailable(int& descriptor, std::string& into) {
  if (descriptor < 0) return;
  char chunk[8192];
  for (;;) {
    ssize_t got = read(descriptor, chunk, sizeof chunk);
    if (got > 0) {
      into.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // End of file, or a terminal whose other side has gone (EIO).
    close(descriptor);
    descriptor = -1;
    return;
  }
}

void MakeNonBlocking(int descriptor) {
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
}

// The pointers lead into the strings themselves, so the vector must stay alive and unchanged until
// the exec. The null at the end is how execve finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A file of /proc/<pid>; empty once the process has gone, even while it is read.
std::string ReadProcessFile(pid_t process, const std::string& name) {
  std::string text;
  int descriptor =
      open(("/proc/" + std::to_string(process) + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return text;
  char chunk[4096];
  ssize_t got;
  while ((got = read(descriptor, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  close(descriptor);
  // A failed read drops the part already collected, so callers see either the whole file or
  // nothing.
  return got < 0 ? "" : text;
}

// The live children of a process, as the kernel lists them.
std::vector<pid_t> ChildrenOf(pid_t process) {
  std::istringstream file(
      ReadProcessFile(process, "task/" + std::to_string(process) + "/children"));
  std::vector<pid_t> children;
  pid_t child;
  while (file >> child) children.push_back(child);
  return children;
}

// A line "Name:\tvalue" of /proc/<pid>/status.
std::string StatusField(pid_t process, const std::string& name) {
  std::istringstream file(ReadProcessFile(process, "status"));
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with(name + ":")) {
      std::string value = line.substr(name.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      return value;
    }
  }
  return "";
}

// The masks of /proc are hexadecimal with signal 1 in the lowest bit. In "4002" bits 1 and 14 are
// set, which means signals 2 (SIGINT) and 15 (SIGTERM).
bool SignalInMask(const std::string& hexMask, int signal) {
  if (hexMask.empty()) return false;
  unsigned long long mask = std::strtoull(hexMask.c_str(), nullptr, 16);
  return (mask >> (signal - 1)) & 1u;
}

// ShdPnd holds signals pending for the whole process, SigPnd those for its main thread; either
// will do.
bool SignalPending(pid_t process, int signal) {
  return SignalInMask(StatusField(process, "ShdPnd"), signal) ||
         SignalInMask(StatusField(process, "SigPnd"), signal);
}

bool IsZombie(pid_t process) {
  std::string stat = ReadProcessFile(process, "stat");
  // The state letter follows the command name, which stands in parentheses and may itself contain
  // a parenthesis or spaces, hence the search from the back. A process already gone gives an empty
  // text and counts as ended.
  std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' ||
         stat[close + 2] == 'X';
}

// lstat looks at the name itself, so a symbolic link whose target is missing still counts as
// present.
int CountGone(const std::vector<std::string>& paths) {
  int gone = 0;
  struct stat status;
  for (const std::string& path : paths) gone += lstat(path.c_str(), &status) != 0;
  return gone;
}

bool Gone(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) != 0;
}

// The handle stays bound to this one process. A bare number could be reused once ziplark has
// reaped the child, and a later kill would then hit a stranger.
int OpenProcessHandle(pid_t process) {
  return static_cast<int>(syscall(SYS_pidfd_open, process, 0));
}

bool SendThroughHandle(int handle, int signal) {
  return syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0) == 0;
}

// Compares the four flag words; control characters and line speeds are left out.
bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

// The state of a run in progress and of its fault.
struct Run {
  const FaultPlan* plan = nullptr;
  pid_t ziplark = -1;
  int master = -1;
  int slave = -1;
  int output = -1;
  int errors = -1;
  bool ended = false;
  int status = 0;
  // The fault: waiting for its moment, counting down its delay, done.
  enum class Phase { Waiting, Delaying, Done } phase = Phase::Done;
  Clock::time_point fireAt;
  // Every child noticed so far; its size after an insertion is the number of the newest child.
  std::set<pid_t> childrenSeen;
  int targetChild = 0;  // the child to kill, by the order they started
  // A copy of the plan's delay, because KillVictim halves it on each retry.
  long delayMicros = 0;
  pid_t victim = -1;
  int victimHandle = -1;
  std::size_t answeredQueries = 0;
  bool resending = false;
  Clock::time_point resendAt;
};

// Doubles as the pause of the main loop: it sleeps until output arrives or the timeout passes.
// Draining matters too, as ziplark would block on a full pipe. The timeout must stay below one
// second, since all of it goes into the nanoseconds field; 5000 becomes 5,000,000.
void Pump(Run& run, Outcome& outcome, int timeoutMicros) {
  pollfd ready[3] = {{run.master, POLLIN, 0}, {run.output, POLLIN, 0}, {run.errors, POLLIN, 0}};
  timespec wait{0, static_cast<long>(timeoutMicros) * 1000};
  ppoll(ready, 3, &wait, nullptr);
  ReadAvailable(run.master, outcome.terminalOutput);
  ReadAvailable(run.output, outcome.output);
  ReadAvailable(run.errors, outcome.errors);
  // The console asks where the cursor is; a terminal answers.
  std::size_t queries = 0;
  // Counts from the start of the collected output each time, so a query split across two reads is
  // still found. With 3 queries found and 2 answered, one reply goes out.
  for (std::size_t at = outcome.terminalOutput.find("\x1b[6n"); at != std::string::npos;
       at = outcome.terminalOutput.find("\x1b[6n", at + 1)) {
    ++queries;
  }
  for (; run.answeredQueries < queries && run.master >= 0; ++run.answeredQueries) {
    ssize_t ignored = write(run.master, "\x1b[1;1R", 6);
    (void)ignored;
  }
}

void StartDelay(Run& run) {
  run.phase = Run::Phase::Delaying;
  run.fireAt = Clock::now() + std::chrono::microseconds(run.delayMicros);
}

// A child that ended before its moment passes the fault on to the next one,
// sooner.
void KillVictim(Run& run, Outcome& outcome) {
  // Signalling a zombie succeeds although nothing is killed, so the state is checked first;
  // otherwise such a kill would be recorded as delivered.
  bool alive = run.victimHandle >= 0 && !IsZombie(run.victim);
  if (alive) {
    outcome.fault.deletedAtFault = CountGone(run.plan->watched);
    outcome.fault.childRunning = true;
    outcome.fault.delivered = SendThroughHandle(run.victimHandle, SIGKILL);
    outcome.fault.victim = run.victim;
  }
  if (run.victimHandle >= 0) close(run.victimHandle);
  run.victimHandle = -1;
  if (!outcome.fault.delivered) {
    // The next child not yet seen becomes the target, and Waiting replaces the Done that Fire has
    // set. A delay of 8000 shrinks to 4000, then 2000, to catch children that end quickly.
    run.targetChild = static_cast<int>(run.childrenSeen.size()) + 1;
    run.delayMicros /= 2;
    run.phase = Run::Phase::Waiting;
  }
}

// Stops ziplark, takes the picture, sends the signal and lets it go on.
void DeliverSignal(Run& run, Outcome& outcome) {
  const FaultPlan& plan = *run.plan;
  // While ziplark stands still it deletes nothing and changes no handlers, so the count and the
  // masks describe the very moment of the signal.
  kill(run.ziplark, SIGSTOP);
  int status = 0;
  pid_t got;
  do {
    got = waitpid(run.ziplark, &status, WUNTRACED);
  } while (got < 0 && errno == EINTR);
  if (got != run.ziplark) return;
  // It ended before the stop took hold. This waitpid has consumed its status, so it must be kept
  // here; the main loop could not fetch it again.
  if (!WIFSTOPPED(status)) {
    run.ended = true;
    run.status = status;
    return;
  }
  FaultRecord& record = outcome.fault;
  record.deletedAtFault = CountGone(plan.watched);
  record.caught = SignalInMask(StatusField(run.ziplark, "SigCgt"), plan.signal);
  record.ignored = SignalInMask(StatusField(run.ziplark, "SigIgn"), plan.signal);
  record.childRunning = !ChildrenOf(run.ziplark).empty();
  switch (plan.delivery) {
    case Delivery::Process:
      kill(run.ziplark, plan.signal);
      break;
    case Delivery::Group:
      // EnterChild made ziplark a session leader, so its process number is also the number of its
      // group.
      kill(-run.ziplark, plan.signal);
      break;
    case Delivery::TypedKey: {
      const char key = plan.signal == SIGQUIT ? '\x1c' : '\x03';
      ssize_t ignored = write(run.master, &key, 1);
      (void)ignored;
      break;
    }
    case Delivery::Hangup:
      // Closing the master side hangs up the terminal, and the kernel sends SIGHUP to the session
      // leader. The -1 keeps Pump away from it and later skips the check of the terminal mode.
      close(run.master);
      run.master = -1;
      break;
  }
  // A terminal raises its signals a moment later; wait until it has.
  if (plan.delivery == Delivery::TypedKey || plan.delivery == Delivery::Hangup) {
    // A stopped process keeps a caught signal pending, so it can be seen arriving. An ignored
    // signal is discarded and would never show up, so without a handler the wait is short.
    auto deadline = Clock::now() + std::chrono::milliseconds(record.caught ? 500 : 50);
    while (!SignalPending(run.ziplark, plan.signal) && Clock::now() < deadline) usleep(200);
  }
  record.delivered = true;
  // Comes last, so that the signal is already waiting when ziplark runs again.
  kill(run.ziplark, SIGCONT);
  run.resending = plan.resendMicros > 0;
  run.resendAt = Clock::now() + std::chrono::microseconds(plan.resendMicros);
}

void Resend(Run& run) {
  const FaultPlan& plan = *run.plan;
  if (!run.resending || Clock::now() < run.resendAt) return;
  // Repeats go by kill even when the first signal came from the terminal: to ziplark alone for
  // Process, to its group otherwise. They continue at the same interval until the main loop ends.
  kill(plan.delivery == Delivery::Process ? run.ziplark : -run.ziplark, plan.signal);
  run.resendAt = Clock::now() + std::chrono::microseconds(plan.resendMicros);
}

void Fire(Run& run, Outcome& outcome) {
  const FaultPlan& plan = *run.plan;
  // Set before the fault is carried out, because KillVictim may put the run back to Waiting.
  run.phase = Run::Phase::Done;
  switch (plan.kind) {
    case FaultKind::KillZiplark:
      // Ziplark is still running during this count, so more files may go before the kill lands.
      outcome.fault.deletedAtFault = CountGone(plan.watched);
      outcome.fault.delivered = kill(run.ziplark, SIGKILL) == 0;
      break;
    case FaultKind::KillInterpreter:
      KillVictim(run, outcome);
      break;
    case FaultKind::Signal:
      DeliverSignal(run, outcome);
      break;
    case FaultKind::None:
      break;
  }
}

void AdvanceFault(Run& run, Outcome& outcome) {
  const FaultPlan& plan = *run.plan;
  if (run.phase == Run::Phase::Waiting) {
    if (plan.kind == FaultKind::KillInterpreter) {
      for (pid_t child : ChildrenOf(run.ziplark)) {
        // A child is counted the first time it is listed; later polls find it in the set and pass
        // on.
        if (!run.childrenSeen.insert(child).second) continue;
        if (static_cast<int>(run.childrenSeen.size()) == run.targetChild) {
          run.victim = child;
          run.victimHandle = OpenProcessHandle(child);
          StartDelay(run);
        }
      }
    } else if (plan.afterDeleted == 0 ||
               Gone(plan.watched[static_cast<std::size_t>(plan.afterDeleted - 1)])) {
      StartDelay(run);
    }
  }
  // Checked in the same call that starts the delay, so a delay of zero fires without another round
  // of the loop.
  if (run.phase == Run::Phase::Delaying && Clock::now() >= run.fireAt) Fire(run, outcome);
}

// After ziplark: every program it left behind runs to its end (we are their
// reaper); past the deadline the whole group is killed.
void WaitForDescendants(Run& run, Outcome& outcome, Clock::time_point deadline) {
  for (;;) {
    int status;
    pid_t got = waitpid(-1, &status, WNOHANG);
    // No children remain, neither ziplark's own nor those handed over to this process.
    if (got < 0 && errno == ECHILD) break;
    if (got > 0) continue;
    if (Clock::now() > deadline) {
      kill(-run.ziplark, SIGKILL);
      outcome.timedOut = true;
      // The new deadline gives the killed processes time to be reaped before the kill is repeated.
      deadline = Clock::now() + std::chrono::seconds(30);
    }
    // Keeps emptying the pipes, so a program left behind does not hang on its output.
    Pump(run, outcome, 2000);
  }
  // Collects what is still in the pipes, but for about 50 rounds at most, in case some process
  // holds a write end open.
  for (int i = 0; i < 50 && (run.output >= 0 || run.errors >= 0); ++i) Pump(run, outcome, 1000);
}

void EnterChild(const Launch& launch, int slave, int output, int errors, int execNotice,
                std::vector<char*>& argv, std::vector<char*>& envp) {
  // Must come first: a process can take a controlling terminal only as leader of a session that
  // has none.
  setsid();
  int input = slave;
  if (slave >= 0) {
    ioctl(slave, TIOCSCTTY, 0);
  } else {
    input = open("/dev/null", O_RDONLY);
  }
  dup2(input, 0);
  dup2(output, 1);
  dup2(errors, 2);
  // Drops inherited copies of the pipes and of the terminal's master side. With the master still
  // open here, closing it in the harness would not hang up the terminal. execNotice stays until
  // the exec closes it.
  for (int descriptor = 3; descriptor < 256; ++descriptor) {
    if (descriptor != execNotice) close(descriptor);
  }
  if (chdir(launch.directory.c_str()) != 0) _exit(126);
  execve(ZIPLARK_BINARY, argv.data(), envp.data());
  _exit(127);
}

}  // namespace

// Collects standard output alone; input and errors go to /dev/null. A command that cannot be
// started exits with 127, a directory that cannot be entered gives 126.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& directory) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) std::abort();
  std::vector<std::string> words = argv;
  std::vector<char*> pointers = Pointers(words);
  pid_t child = fork();
  if (child == 0) {
    int nothing = open("/dev/null", O_RDWR);
    dup2(nothing, 0);
    dup2(pipeEnds[1], 1);
    dup2(nothing, 2);
    close(pipeEnds[0]);
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  close(pipeEnds[1]);
  CommandResult result;
  char chunk[65536];
  ssize_t got;
  // Reads to the end before waiting for the child, which would otherwise block on a full pipe
  // while its parent waits for it.
  while ((got = read(pipeEnds[0], chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) result.output.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipeEnds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

Outcome LaunchZiplark(const Launch& launch, const FaultPlan& plan) {
  Outcome outcome;
  Run run;
  run.plan = &plan;
  run.targetChild = plan.childNumber;
  run.delayMicros = plan.delayMicros;
  run.phase = plan.kind == FaultKind::None ? Run::Phase::Done : Run::Phase::Waiting;

  termios before{};
  if (launch.terminal) {
    winsize size = {25, 80, 0, 0};
    if (openpty(&run.master, &run.slave, nullptr, nullptr, &size) != 0) std::abort();
    // The mode before ziplark touches the terminal, for comparison at the end.
    tcgetattr(run.slave, &before);
  }
  int outputPipe[2];
  int errorPipe[2];
  if (pipe(outputPipe) != 0 || pipe(errorPipe) != 0) std::abort();

  std::vector<std::string> words = {ZIPLARK_BINARY};
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<std::string> environment = BuildEnvironment(launch.environment);
  std::vector<char*> argv = Pointers(words);
  std::vector<char*> envp = Pointers(environment);

  // Closed by the exec: a fault planned for the first instant must find
  // ziplark itself, in its own session with its terminal, not the child
  // still on its way there (a group signal would find no group yet).
  int execNotice[2];
  if (pipe2(execNotice, O_CLOEXEC) != 0) std::abort();
  Clock::time_point start = Clock::now();
  run.ziplark = fork();
  if (run.ziplark == 0)
    EnterChild(launch, run.slave, outputPipe[1], errorPipe[1], execNotice[1], argv, envp);
  // With these copies closed, the pipes end once ziplark and its descendants have closed theirs.
  close(outputPipe[1]);
  close(errorPipe[1]);
  close(execNotice[1]);
  char ignored;
  // Nothing is ever written here: read returns 0 when the exec, or an exit after a failed one,
  // closes the other side.
  while (read(execNotice[0], &ignored, 1) < 0 && errno == EINTR) {
  }
  close(execNotice[0]);
  run.output = outputPipe[0];
  run.errors = errorPipe[0];
  MakeNonBlocking(run.output);
  MakeNonBlocking(run.errors);
  if (run.master >= 0) MakeNonBlocking(run.master);

  auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(launch.timeLimitSeconds));
  while (!run.ended) {
    pid_t got = waitpid(run.ziplark, &run.status, WNOHANG);
    if (got == run.ziplark) {
      run.ended = true;
      break;
    }
    // The flag makes this kill happen once; the loop then goes on until waitpid delivers the
    // status.
    if (Clock::now() > deadline && !outcome.timedOut) {
      outcome.timedOut = true;
      kill(-run.ziplark, SIGKILL);
    }
    bool watching = run.phase != Run::Phase::Done || run.resending;
    // While a fault or a resend is due the loop wakes every 100 microseconds to hit its moment;
    // otherwise 5 milliseconds are enough.
    Pump(run, outcome, watching ? 100 : 5000);
    if (watching) AdvanceFault(run, outcome);
    Resend(run);
  }
  outcome.seconds = SecondsSince(start);
  if (run.victimHandle >= 0) close(run.victimHandle);
  WaitForDescendants(run, outcome, Clock::now() + std::chrono::seconds(120));

  if (WIFEXITED(run.status)) outcome.exitCode = WEXITSTATUS(run.status);
  if (WIFSIGNALED(run.status)) outcome.signal = WTERMSIG(run.status);
  if (launch.terminal) {
    // The harness has kept its own slave side open, so the terminal and its mode outlive ziplark
    // and can be read here. modeRestored has a meaning only where modeChecked is true.
    if (run.master >= 0) {
      termios after{};
      outcome.modeChecked = tcgetattr(run.slave, &after) == 0;
      outcome.modeRestored = SameMode(before, after);
      close(run.master);
    }
    close(run.slave);
  }
  if (run.output >= 0) close(run.output);
  if (run.errors >= 0) close(run.errors);
  return outcome;
}
