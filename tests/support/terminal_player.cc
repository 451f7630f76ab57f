#include "support/terminal_player.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace {

// The kernel's answer to TIOCSTI where dev.tty.legacy_tiocsti is 0.
void RefuseKeyInjection() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    _exit(126);
  }
}

// What the shell tells the harness: a stop, or the job's end with its status.
struct ShellEvent {
  char kind;  // 'S' stopped, 'E' ended
  int status;
};

// The session leader: starts the job in a process group of its own, in the
// foreground or not, and does with each stop what the harness says.
[[noreturn]] void RunShell(int slave, int output, int events, int commands, const std::string& program,
                           ExecVectors& vectors, const RunOptions& options, const PlayedTerminal& played) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  signal(SIGTTOU, SIG_IGN);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    if (!played.startInBackground) tcsetpgrp(slave, getpid());
    signal(SIGTTOU, SIG_DFL);
    dup2(slave, 0);
    dup2(output, 1);
    dup2(slave, 2);
    EnterChildState(options);
    if (played.refuseKeyInjection) RefuseKeyInjection();
    execve(program.c_str(), vectors.argv.data(), vectors.envp.data());
    _exit(127);
  }
  setpgid(job, job);
  for (;;) {
    int status = 0;
    if (waitpid(job, &status, WUNTRACED) != job) continue;
    if (!WIFSTOPPED(status)) {
      ShellEvent ended{'E', status};
      if (write(events, &ended, sizeof ended) != sizeof ended) _exit(1);
      _exit(0);
    }
    tcsetpgrp(slave, getpgrp());
    ShellEvent stopped{'S', 0};
    if (write(events, &stopped, sizeof stopped) != sizeof stopped) _exit(1);
    char command = 'k';
    if (read(commands, &command, 1) != 1) command = 'k';
    if (command == 'f' || command == 'p') tcsetpgrp(slave, job);
    if (command != 'k' && played.signalBeforeContinue != 0) kill(-job, played.signalBeforeContinue);
    kill(command == 'p' ? job : -job, command == 'k' ? SIGKILL : SIGCONT);
  }
}

char JobCommand(JobMove move) {
  if (move == JobMove::Background) return 'b';
  return move == JobMove::ForegroundProgramOnly ? 'p' : 'f';
}

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

void Send(int master, const std::string& bytes) {
  if (!bytes.empty() && write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Whatever is queued for a reader of the terminal, with line editing off.
std::string InputLeft(int slave) {
  termios direct;
  tcgetattr(slave, &direct);
  direct.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  direct.c_cc[VMIN] = 0;
  direct.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &direct);
  std::string left;
  char chunk[256];
  ssize_t got;
  while ((got = read(slave, chunk, sizeof chunk)) > 0) left.append(chunk, static_cast<std::size_t>(got));
  return left;
}

}  // namespace

PlayedRun PlayTerminal(const std::string& program, const std::vector<std::string>& arguments,
                       const RunOptions& options, const PlayedTerminal& played) {
  ExecVectors vectors;
  FillExecVectors(vectors, program, arguments, options);
  int master = -1;
  int slave = -1;
  struct winsize size = {static_cast<unsigned short>(played.rows), static_cast<unsigned short>(played.columns), 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  termios before;
  tcgetattr(slave, &before);
  int output[2];
  int events[2];
  int commands[2];
  if (pipe(output) != 0 || pipe(events) != 0 || pipe(commands) != 0) std::abort();
  pid_t shell = fork();
  if (shell == 0) RunShell(slave, output[1], events[1], commands[0], program, vectors, options, played);
  close(output[1]);
  close(events[1]);
  close(commands[0]);

  PlayedRun run;
  std::size_t nextAction = 0;
  std::size_t answered = 0;
  std::size_t stops = 0;
  bool outputOpen = true;
  using Clock = std::chrono::steady_clock;
  Clock::time_point queryAt{};
  bool ended = false;
  while (!ended) {
    struct pollfd ready[3] = {{master, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}, {events[0], POLLIN, 0}};
    poll(ready, 3, 10);
    char chunk[4096];
    if (ready[0].revents & POLLIN) {
      ssize_t got = read(master, chunk, sizeof chunk);
      if (got > 0) run.received.append(chunk, static_cast<std::size_t>(got));
    }
    if (ready[1].revents & (POLLIN | POLLHUP)) {
      ssize_t got = read(output[0], chunk, sizeof chunk);
      if (got > 0) run.result.output.append(chunk, static_cast<std::size_t>(got));
      if (got <= 0) outputOpen = false;
    }
    while (nextAction < played.actions.size() &&
           run.received.find(played.actions[nextAction].once) != std::string::npos) {
      const TerminalAction& action = played.actions[nextAction++];
      if (action.columns > 0) {
        struct winsize resized = {static_cast<unsigned short>(action.rows), static_cast<unsigned short>(action.columns), 0, 0};
        ioctl(master, TIOCSWINSZ, &resized);
      }
      Send(master, action.keys);
    }
    const std::size_t queries = Count(run.received, "\x1b[6n");
    if (played.answersPosition && queries > answered) {
      if (queryAt == Clock::time_point{}) queryAt = Clock::now();
      bool late = answered == 0 && !played.firstAnswerOnceReceived.empty() &&
                  run.received.find(played.firstAnswerOnceReceived, run.received.find("\x1b[6n")) == std::string::npos;
      bool due = Clock::now() - queryAt >= std::chrono::milliseconds(played.answerDelayMilliseconds);
      if (!late && due) {
        std::string answer = answered == 0 ? played.typedBeforeAnswer : "";
        if (!played.background.empty() && Count(run.received, "\x1b]11;?") > answered) {
          answer += "\x1b]11;" + played.background + "\x1b\\";
        }
        answer += "\x1b[" + std::to_string(played.row) + ";1R";
        Send(master, answer);
        ++answered;
        queryAt = Clock::time_point{};
      }
    }
    if (ready[2].revents & POLLIN) {
      ShellEvent event;
      if (read(events[0], &event, sizeof event) != sizeof event) break;
      if (event.kind == 'E') {
        if (WIFEXITED(event.status)) run.result.exitCode = WEXITSTATUS(event.status);
        if (WIFSIGNALED(event.status)) run.result.signal = WTERMSIG(event.status);
        ended = true;
      } else {
        // What the job sent before it stopped belongs before the mark.
        struct pollfd sent = {master, POLLIN, 0};
        while (poll(&sent, 1, 0) > 0 && (sent.revents & POLLIN)) {
          ssize_t got = read(master, chunk, sizeof chunk);
          if (got <= 0) break;
          run.received.append(chunk, static_cast<std::size_t>(got));
        }
        termios atStop;
        tcgetattr(slave, &atStop);
        run.modeGivenBackAtStop.push_back(SameMode(before, atStop));
        run.received += "<stopped>";
        char command = 'k';
        if (stops < played.afterStop.size()) command = JobCommand(played.afterStop[stops]);
        ++stops;
        Send(commands[1], std::string(1, command));
      }
    }
  }
  int status = 0;
  waitpid(shell, &status, 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  char chunk[4096];
  ssize_t got;
  while ((got = read(master, chunk, sizeof chunk)) > 0) run.received.append(chunk, static_cast<std::size_t>(got));
  while ((got = read(output[0], chunk, sizeof chunk)) > 0) run.result.output.append(chunk, static_cast<std::size_t>(got));
  termios after;
  tcgetattr(slave, &after);
  run.modeRestored = SameMode(before, after);
  run.inputLeft = InputLeft(slave);
  close(master);
  close(slave);
  close(output[0]);
  close(events[0]);
  close(commands[1]);
  return run;
}
