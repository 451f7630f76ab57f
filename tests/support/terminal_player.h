// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_SUPPORT_TERMINAL_PLAYER_H_
#define ZIPLARK_TESTS_SUPPORT_TERMINAL_PLAYER_H_

#include <string>
#include <vector>

#include "support/run_binary.h"

// A terminal that the test plays for a program that runs on a pseudo
// terminal as a job of a small job-control shell of the harness's own.

// Something the user does once the terminal has received a text.
struct TerminalAction {
  std::string once;  // after this text has been received ("" at once)
  std::string keys;  // typed, Ctrl-Z (\x1a) included
  int columns = 0;   // the window resized to this size, when set
  int rows = 0;
  bool hangUp = false;  // the window closed: the terminal hangs up
};

// What the shell does with a stopped job: fg, bg, or fg with SIGCONT sent
// to the program alone, as `kill -CONT PID` would, not to its whole group.
enum class JobMove { Foreground, Background, ForegroundProgramOnly };

struct PlayedTerminal {
  int columns = 80;
  int rows = 25;
  bool startInBackground = false;        // as `ziplark mod &`
  bool answersPosition = true;           // answers ESC[6n with the cursor at column 1 of row
  int row = 1;                           // the rows above it show the shell's history
  bool laterAnswersAfterTheEnd = false;  // answers to every query but the first come too late
  int answerDelayMilliseconds = 0;       // as a slow link would
  std::string firstAnswerOnceReceived;   // the first answer waits for this text (a late one)
  std::string background;                // the OSC 11 answer's colour; empty: not answered
  std::string typedBeforeAnswer;         // keys that arrive just before the first answer
  std::vector<TerminalAction> actions;   // in order
  std::vector<JobMove> afterStop;        // one per stop; a stop beyond them kills the job
  int signalBeforeContinue = 0;          // sent to the stopped job before it continues
  bool refuseKeyInjection = false;       // TIOCSTI refused, as with dev.tty.legacy_tiocsti=0
  bool ignoreHangup = false;             // the job starts with SIGHUP ignored, as under nohup
};

// What a terminal emulator shows, as far as the harness follows it: rows
// without trailing blanks, and the rows that scrolled off its top.
struct ShownScreen {
  std::vector<std::string> rows;
  std::vector<std::string> scrolledOff;
  int cursorColumn = 1;
  int cursorRow = 1;
};

struct PlayedRun {
  RunResult result;
  std::string received;                   // what the terminal received; "<stopped>" marks each stop
  std::string inputLeft;                  // the terminal's input that is left for the shell
  bool modeRestored = false;              // the mode at the end is the one at start
  std::vector<bool> modeGivenBackAtStop;  // the same, at each stop
  ShownScreen shown;                      // at the end
  std::vector<ShownScreen> shownAtStop;   // at each stop
};

PlayedRun PlayTerminal(const std::string& program, const std::vector<std::string>& arguments,
                       const RunOptions& options, const PlayedTerminal& played);

#endif  // ZIPLARK_TESTS_SUPPORT_TERMINAL_PLAYER_H_
