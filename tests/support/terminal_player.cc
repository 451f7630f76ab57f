// SPDX-License-Identifier: MIT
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

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

// The kernel's answer to TIOCSTI where dev.tty.legacy_tiocsti is 0.
void RefuseKeyInjection() {
  // Jump offsets count the instructions to skip: any call but ioctl skips 3 and any other request
  // skips 1, both landing on the ALLOW at the end.
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ioctl, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, TIOCSTI, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  // Without no_new_privs the kernel refuses a filter from an unprivileged process. The filter
  // outlasts execve, so it binds the program started next.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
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
[[noreturn]] void RunShell(int master, int slave, int output, int events, int commands,
                           const std::string& program, ExecVectors& vectors,
                           const RunOptions& options, const PlayedTerminal& played) {
  // The terminal hangs up once the harness alone has closed its other end.
  close(master);
  // Only a session leader without a controlling terminal can take one, so setsid comes before
  // TIOCSCTTY.
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  // The shell is in a background group while the job holds the terminal, and its later tcsetpgrp
  // would stop it if SIGTTOU were not ignored. Ignoring SIGHUP lets it outlive a hangup and still
  // report the job's end.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  pid_t job = fork();
  if (job == 0) {
    // Parent and child both set the group, so it exists whichever of them runs first.
    setpgid(0, 0);
    // This must come before SIGTTOU gets its default back: the new group is not yet in the
    // foreground, and the call would stop the job.
    if (!played.startInBackground) tcsetpgrp(slave, getpid());
    signal(SIGTTOU, SIG_DFL);
    // An ignored signal stays ignored across execve, so what the shell ignores has to be reset
    // here.
    signal(SIGHUP, played.ignoreHangup ? SIG_IGN : SIG_DFL);
    dup2(slave, 0);
    // Only standard output goes to the pipe; input and errors stay on the terminal, which keeps
    // the two kinds of output apart for the harness.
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
    // WUNTRACED makes waitpid return for stops as well as for the end.
    if (waitpid(job, &status, WUNTRACED) != job) continue;
    if (!WIFSTOPPED(status)) {
      ShellEvent ended{'E', status};
      if (write(events, &ended, sizeof ended) != sizeof ended) _exit(1);
      _exit(0);
    }
    // The shell takes the terminal back before it reports the stop, as a job-control shell does.
    tcsetpgrp(slave, getpgrp());
    ShellEvent stopped{'S', 0};
    if (write(events, &stopped, sizeof stopped) != sizeof stopped) _exit(1);
    // A failed read counts as 'k'. After the kill the loop waits once more and reports the end as
    // 'E' with SIGKILL in its status.
    char command = 'k';
    if (read(commands, &command, 1) != 1) command = 'k';
    // The foreground is handed over before SIGCONT, otherwise the job could wake in the background
    // and stop again at its first terminal read.
    if (command == 'f' || command == 'p') tcsetpgrp(slave, job);
    // A signal sent to a stopped group stays pending (SIGKILL apart), so the job meets it as soon
    // as it continues.
    if (command != 'k' && played.signalBeforeContinue != 0) kill(-job, played.signalBeforeContinue);
    // A negative number addresses the whole process group, a positive one the program alone.
    kill(command == 'p' ? job : -job, command == 'k' ? SIGKILL : SIGCONT);
  }
}

char JobCommand(JobMove move) {
  if (move == JobMove::Background) return 'b';
  return move == JobMove::ForegroundProgramOnly ? 'p' : 'f';
}

// Compares the four flag words only; control characters and line speeds are left out.
bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag;
}

// Serves the terminal and the command pipe alike; a short or failed write aborts the test run.
void Send(int master, const std::string& bytes) {
  if (!bytes.empty() &&
      write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Whatever is queued for a reader of the terminal, with line editing off;
// bytes just sent are waited for.
std::string InputLeft(int slave, bool sentJustNow) {
  // With ICANON off, a line typed without its newline can be read too; with VMIN and VTIME 0, read
  // returns 0 on an empty queue, which ends the loop below.
  termios direct;
  tcgetattr(slave, &direct);
  direct.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  direct.c_cc[VMIN] = 0;
  direct.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &direct);
  struct pollfd queued = {slave, POLLIN, 0};
  if (sentJustNow) poll(&queued, 1, 10000);
  std::string left;
  char chunk[256];
  ssize_t got;
  while ((got = read(slave, chunk, sizeof chunk)) > 0)
    left.append(chunk, static_cast<std::size_t>(got));
  return left;
}

// Follows what a terminal emulator shows: glyphs with the wrap held at the
// last column, line feeds that scroll at the bottom, and the sequences the
// console sends; every other sequence changes nothing on the screen.
struct Emulator {
  int columns;
  int rows;
  // One string per cell, holding all UTF-8 bytes of its glyph. Indexes start at 0 while row and
  // column count from 1, hence the "- 1" at each access.
  std::vector<std::vector<std::string>> cells;
  std::vector<std::string> scrolledOff;
  int column = 1;
  int row = 1;
  // Set once a glyph fills the last column: the cursor stays there, and only the next glyph moves
  // to a new line.
  bool wrapPending = false;
  int glyphColumn = 0;  // where the glyph that UTF-8 continues stands
  int glyphRow = 0;
  // The escape sequence collected so far, empty outside one. It lives across calls of Feed, so a
  // sequence split between two reads is still recognised.
  std::string sequence;

  Emulator(int columnCount, int rowCount)
      : columns(columnCount),
        rows(rowCount),
        cells(rowCount, std::vector<std::string>(columnCount, " ")) {}

  std::string RowText(const std::vector<std::string>& cellsOfRow) const {
    std::string text;
    for (const std::string& glyph : cellsOfRow) text += glyph;
    // For a blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }

  // Leaves the column alone. On the last row the top one moves to scrolledOff and a blank one is
  // added, so cells keeps its height.
  void LineFeed() {
    if (row < rows) {
      ++row;
      return;
    }
    scrolledOff.push_back(RowText(cells.front()));
    cells.erase(cells.begin());
    cells.emplace_back(columns, " ");
  }

  void Put(char byte) {
    // Continuation bytes join the glyph already placed: for E2 94 82, E2 opens the cell and moves
    // the cursor, then 94 and 82 are appended through glyphRow and glyphColumn.
    if ((byte & 0xC0) == 0x80 && glyphRow > 0) {
      cells[glyphRow - 1][glyphColumn - 1] += byte;
      return;
    }
    if (wrapPending) {
      column = 1;
      LineFeed();
      wrapPending = false;
    }
    cells[row - 1][column - 1] = std::string(1, byte);
    glyphColumn = column;
    glyphRow = row;
    if (column == columns) {
      wrapPending = true;
    } else {
      ++column;
    }
  }

  // Blanks from the given cell to the end of toRow; rows after the first are blanked from column
  // 1.
  void Blank(int fromRow, int fromColumn, int toRow) {
    for (int r = fromRow; r <= toRow; ++r) {
      for (int c = r == fromRow ? fromColumn : 1; c <= columns; ++c) cells[r - 1][c - 1] = " ";
    }
  }

  void ApplyControl() {
    // Lets through only sequences that start with ESC [ and are not private ones with "?"; OSC
    // strings stop here.
    if (sequence.size() < 3 || sequence[1] != '[' || sequence[2] == '?') return;
    const char final = sequence.back();
    // Drops ESC [ and the final byte: ESC[12;5H has 7 bytes, leaving the 4 of "12;5", so row 12
    // and column 5.
    const std::string parameters = sequence.substr(2, sequence.size() - 3);
    const int first = parameters.empty() ? 0 : std::atoi(parameters.c_str());
    if (final == 'H') {
      const std::size_t semicolon = parameters.find(';');
      const int second =
          semicolon == std::string::npos ? 1 : std::atoi(parameters.c_str() + semicolon + 1);
      // A missing or zero number means 1, and positions outside the window are pulled to its edge,
      // which keeps the cell indexes valid.
      row = std::clamp(first == 0 ? 1 : first, 1, rows);
      column = std::clamp(second == 0 ? 1 : second, 1, columns);
      wrapPending = false;
    } else if (final == 'J') {
      if (first == 2) Blank(1, 1, rows);
      if (first == 0) Blank(row, column, rows);
    } else if (final == 'K') {
      Blank(row, first == 2 ? 1 : column, row);
    }
  }

  void Feed(const std::string& bytes) {
    for (char byte : bytes) {
      if (!sequence.empty()) {
        sequence += byte;
        const bool osc = sequence[1] == ']';
        // An OSC string ends at BEL or ESC \, an ESC [ sequence at its first byte from 0x40 to
        // 0x7E after the bracket, and any other at its second byte.
        const bool done = osc                   ? (byte == '\a' || sequence.ends_with("\x1b\\"))
                          : sequence.size() > 2 ? (byte >= 0x40 && byte <= 0x7E)
                                                : sequence[1] != '[';
        if (done) {
          ApplyControl();
          sequence.clear();
        }
      } else if (byte == '\x1b') {
        sequence = "\x1b";
      } else if (byte == '\r') {
        column = 1;
        wrapPending = false;
      } else if (byte == '\n') {
        LineFeed();
        wrapPending = false;
      } else if (byte == '\b') {
        if (column > 1) --column;
        wrapPending = false;
      } else if (byte != '\a') {
        Put(byte);
      }
    }
  }

  // A shorter window keeps the rows up to the cursor, as emulators do.
  void Resize(int columnCount, int rowCount) {
    // With the cursor on row 20 and a new height of 15, rows 1 to 5 scroll off and the cursor ends
    // on row 15.
    if (row > rowCount) {
      const int gone = row - rowCount;
      for (int r = 0; r < gone; ++r) scrolledOff.push_back(RowText(cells[r]));
      cells.erase(cells.begin(), cells.begin() + gone);
      row -= gone;
    }
    // Added rows get the old width first; the next line brings every row to the new one.
    cells.resize(rowCount, std::vector<std::string>(columns, " "));
    for (auto& cellsOfRow : cells) cellsOfRow.resize(columnCount, " ");
    columns = columnCount;
    rows = rowCount;
    column = std::min(column, columns);
    // The last glyph's cell may have moved or gone, so 0 stops continuation bytes from being added
    // to it.
    glyphRow = 0;
    wrapPending = false;
  }

  ShownScreen Shown() const {
    ShownScreen shown;
    for (const auto& cellsOfRow : cells) shown.rows.push_back(RowText(cellsOfRow));
    shown.scrolledOff = scrolledOff;
    shown.cursorColumn = column;
    shown.cursorRow = row;
    return shown;
  }
};

}  // namespace

PlayedRun PlayTerminal(const std::string& program, const std::vector<std::string>& arguments,
                       const RunOptions& options, const PlayedTerminal& played) {
  ExecVectors vectors;
  // Filled before the fork, so the child has its own copy of the strings and the pointers into
  // them.
  FillExecVectors(vectors, program, arguments, options);
  int master = -1;
  int slave = -1;
  struct winsize size = {static_cast<unsigned short>(played.rows),
                         static_cast<unsigned short>(played.columns), 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) std::abort();
  termios before;
  // Taken before the program can change anything; every later mode check compares with it.
  tcgetattr(slave, &before);
  int output[2];
  int events[2];
  int commands[2];
  if (pipe(output) != 0 || pipe(events) != 0 || pipe(commands) != 0) std::abort();
  pid_t shell = fork();
  if (shell == 0)
    RunShell(master, slave, output[1], events[1], commands[0], program, vectors, options, played);
  // The harness must drop its write ends, or reading output would never come to an end. It keeps
  // slave open for the mode checks and the leftover input.
  close(output[1]);
  close(events[1]);
  close(commands[0]);

  PlayedRun run;
  Emulator emulator(played.columns, played.rows);
  // Goes to the emulator only: with row 3, two history lines leave its cursor on row 3.
  for (int row = 1; row < played.row; ++row)
    emulator.Feed("history " + std::to_string(row) + "\r\n");
  std::size_t nextAction = 0;
  std::size_t answered = 0;
  std::size_t stops = 0;
  bool outputOpen = true;
  using Clock = std::chrono::steady_clock;
  // When the waiting query was first seen; the zero value means none is waiting.
  Clock::time_point queryAt{};
  bool ended = false;
  while (!ended) {
    struct pollfd ready[3] = {
        {master, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}, {events[0], POLLIN, 0}};
    // poll skips negative descriptors, so a closed terminal or output drops out. The 10 ms limit
    // keeps the loop turning, so a delayed answer goes out even when nothing arrives.
    poll(ready, 3, 10);
    char chunk[4096];
    if (ready[0].revents & POLLIN) {
      ssize_t got = read(master, chunk, sizeof chunk);
      if (got > 0) {
        run.received.append(chunk, static_cast<std::size_t>(got));
        emulator.Feed(std::string(chunk, static_cast<std::size_t>(got)));
      }
    }
    // POLLHUP can come without POLLIN; the read then returns 0 and marks the output as finished.
    if (ready[1].revents & (POLLIN | POLLHUP)) {
      ssize_t got = read(output[0], chunk, sizeof chunk);
      if (got > 0) run.result.output.append(chunk, static_cast<std::size_t>(got));
      if (got <= 0) outputOpen = false;
    }
    // Strictly in order: an action whose text has not come holds back those after it. The search
    // covers everything received, so older text counts too.
    while (nextAction < played.actions.size() &&
           run.received.find(played.actions[nextAction].once) != std::string::npos) {
      const TerminalAction& action = played.actions[nextAction++];
      if (master < 0) continue;
      if (action.columns > 0) {
        struct winsize resized = {static_cast<unsigned short>(action.rows),
                                  static_cast<unsigned short>(action.columns), 0, 0};
        // The kernel tells the foreground group with SIGWINCH; the emulator is resized in step.
        ioctl(master, TIOCSWINSZ, &resized);
        emulator.Resize(action.columns, action.rows);
      }
      Send(master, action.keys);
      if (action.hangUp) {
        close(master);
        master = -1;
      }
    }
    // Counted afresh over the whole text, so a query split between two reads is not missed.
    const std::size_t queries = Count(run.received, "\x1b[6n");
    const bool tooLate = played.laterAnswersAfterTheEnd && answered > 0;
    if (played.answersPosition && queries > answered && !tooLate && master >= 0) {
      if (queryAt == Clock::time_point{}) queryAt = Clock::now();
      // Only the first answer can be held back, and the awaited text must come after the first
      // query to release it.
      bool late = answered == 0 && !played.firstAnswerOnceReceived.empty() &&
                  run.received.find(played.firstAnswerOnceReceived, run.received.find("\x1b[6n")) ==
                      std::string::npos;
      bool due =
          Clock::now() - queryAt >= std::chrono::milliseconds(played.answerDelayMilliseconds);
      if (!late && due) {
        std::string answer = answered == 0 ? played.typedBeforeAnswer : "";
        // Colour queries are measured against the position answers sent so far, so a colour answer
        // travels just ahead of a position answer.
        if (!played.background.empty() && Count(run.received, "\x1b]11;?") > answered) {
          answer += "\x1b]11;" + played.background + "\x1b\\";
        }
        // Reports the row set by the test, not the emulator's cursor.
        answer += "\x1b[" + std::to_string(played.row) + ";1R";
        Send(master, answer);
        ++answered;
        // The next query gets a delay of its own.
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
        while (master >= 0 && poll(&sent, 1, 0) > 0 && (sent.revents & POLLIN)) {
          ssize_t got = read(master, chunk, sizeof chunk);
          if (got <= 0) break;
          run.received.append(chunk, static_cast<std::size_t>(got));
          emulator.Feed(std::string(chunk, static_cast<std::size_t>(got)));
        }
        run.shownAtStop.push_back(emulator.Shown());
        termios atStop;
        tcgetattr(slave, &atStop);
        run.modeGivenBackAtStop.push_back(SameMode(before, atStop));
        run.received += "<stopped>";
        // Stays 'k' when afterStop has no move for this stop, so a job that keeps stopping cannot
        // hang the test.
        char command = 'k';
        if (stops < played.afterStop.size()) command = JobCommand(played.afterStop[stops]);
        ++stops;
        Send(commands[1], std::string(1, command));
      }
    }
  }
  int status = 0;
  waitpid(shell, &status, 0);
  char chunk[4096];
  ssize_t got;
  bool answeredAfterTheEnd = false;
  if (master >= 0) {
    // As slave is still open here, a blocking read would wait forever once the terminal is
    // drained.
    fcntl(master, F_SETFL, O_NONBLOCK);
    while ((got = read(master, chunk, sizeof chunk)) > 0) {
      run.received.append(chunk, static_cast<std::size_t>(got));
      emulator.Feed(std::string(chunk, static_cast<std::size_t>(got)));
    }
    // Answers later than the run: they land in the shell's input.
    if (played.answersPosition) {
      for (std::size_t query = answered; query < Count(run.received, "\x1b[6n"); ++query) {
        Send(master, "\x1b[" + std::to_string(played.row) + ";1R");
        answeredAfterTheEnd = true;
      }
    }
  }
  run.shown = emulator.Shown();
  // Reads until the last holder of the pipe's write end has closed it.
  while ((got = read(output[0], chunk, sizeof chunk)) > 0)
    run.result.output.append(chunk, static_cast<std::size_t>(got));
  termios after;
  tcgetattr(slave, &after);
  run.modeRestored = SameMode(before, after);
  // Has to follow the mode comparison, since InputLeft changes the terminal's mode.
  run.inputLeft = InputLeft(slave, answeredAfterTheEnd);
  if (master >= 0) close(master);
  close(slave);
  close(output[0]);
  close(events[0]);
  close(commands[1]);
  return run;
}
