// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/screen_text.h"
#include "support/terminal_player.h"

namespace {

// One file to archive, in a terminal the test plays.
class TerminalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::remove(directory / "SONG.ZIP");
    WriteFile(directory / "song.mod", "a song");
  }

  PlayedRun Play(const PlayedTerminal& played, const std::vector<std::string>& arguments = {"mod"},
                 const std::string& terminalType = "xterm-256color") {
    RunOptions options{
        directory.Path(), {{"TERM", terminalType}, {"LANG", "C.UTF-8"}}, {"NO_COLOR", "LC_ALL"}};
    return PlayTerminal(ZIPLARK_BINARY, arguments, options, played);
  }

  void ExpectArchived(const PlayedRun& run) {
    EXPECT_EQ(run.result.exitCode, 0) << "signal " << run.result.signal;
    EXPECT_TRUE(run.modeRestored);
    EXPECT_TRUE(FileExists(directory / "SONG.ZIP"));
    EXPECT_FALSE(FileExists(directory / "song.mod"));
  }

  TemporaryDirectory directory;
};

// The cursor addresses sent from position on lie within columns x rows.
void ExpectAddressesWithin(const std::string& sent, std::size_t position, int columns, int rows) {
  for (position = sent.find("\x1b[", position); position != std::string::npos;
       position = sent.find("\x1b[", position + 1)) {
    std::size_t end = sent.find_first_not_of("0123456789;", position + 2);
    if (end == std::string::npos || sent[end] != 'H' || end == position + 2) continue;
    int row = std::stoi(sent.substr(position + 2));
    int column = std::stoi(sent.substr(sent.find(';', position) + 1));
    EXPECT_LE(row, rows) << sent.substr(position, end + 1 - position);
    EXPECT_LE(column, columns) << sent.substr(position, end + 1 - position);
  }
}

TEST_F(TerminalSessionTest, ABackgroundJobLeavesTheTerminalAloneAndWritesItsTranscript) {
  PlayedTerminal played;
  played.startInBackground = true;
  PlayedRun run = Play(played);
  ExpectArchived(run);
  EXPECT_EQ(run.received, "");
  EXPECT_NE(run.result.output.find("All records processed!"), std::string::npos)
      << run.result.output;
}

TEST_F(TerminalSessionTest, ADumbTerminalGetsPlainTextOnly) {
  PlayedRun run = Play(PlayedTerminal{}, {"mod"}, "dumb");
  ExpectArchived(run);
  EXPECT_EQ(run.received.find('\x1b'), std::string::npos) << run.received;
  EXPECT_NE(run.result.output.find("All records processed!"), std::string::npos);
}

// An answer that comes after the run has started drawing is taken from the
// input, and keys typed meanwhile go back to it. No second query is sent, so
// that a terminal whose later answers all come after the run has nothing to
// put into the shell's input. Nothing clears the screen.
TEST_F(TerminalSessionTest, LateAnswersNeitherClearTheScreenNorReachTheShell) {
  struct Case {
    const char* name;
    bool laterAnswersAfterTheEnd;
  };
  for (const Case& test : {Case{"late", false}, Case{"later than the run", true}}) {
    SetUp();
    PlayedTerminal played;
    played.row = 12;
    played.firstAnswerOnceReceived = "Working. Please wait!";
    played.laterAnswersAfterTheEnd = test.laterAnswersAfterTheEnd;
    played.actions = {{played.firstAnswerOnceReceived, "ls\r"}};
    PlayedRun run = Play(played);
    ExpectArchived(run);
    EXPECT_EQ(run.received.find("\x1b[2J"), std::string::npos) << test.name;
    EXPECT_EQ(run.inputLeft, "ls\n") << test.name;
    EXPECT_EQ(run.received.find("ls"), std::string::npos) << test.name << ": echoed";
  }
}

// The rows a whole run of one file leaves, from its header to the prompt row.
void ExpectTheRunsRowsFrom(const std::vector<std::string>& rows, std::size_t header,
                           const std::string& context) {
  ASSERT_GE(rows.size(), header + 10) << context;
  EXPECT_EQ(rows[header], "Process *.MOD files in << Current >>") << context;
  EXPECT_EQ(rows[header + 2], "Writing *.ZIP files to << Current >>") << context;
  EXPECT_TRUE(rows[header + 4].starts_with("Record: 1: All records processed! Start: ")) << context;
  EXPECT_TRUE(BannerAt(rows, static_cast<int>(header) + 7)) << context;
  EXPECT_EQ(rows[header + 10], "") << context;
}

// A terminal that never answers is asked once; the run starts on its bottom
// row and ends with the whole screen in view.
TEST_F(TerminalSessionTest, ATerminalThatNeverAnswersIsAskedOnce) {
  PlayedTerminal played;
  played.answersPosition = false;
  played.row = 12;
  PlayedRun run = Play(played);
  ExpectArchived(run);
  std::size_t queries = 0;
  for (std::size_t at = run.received.find("\x1b[6n"); at != std::string::npos;
       at = run.received.find("\x1b[6n", at + 1)) {
    ++queries;
  }
  EXPECT_EQ(queries, 1u);
  std::vector<std::string> rows = run.shown.rows;
  ASSERT_EQ(rows.size(), 25u);
  std::string shown;
  for (const std::string& row : rows) shown += row + "\n";
  ExpectTheRunsRowsFrom(rows, 25 - 12, shown);
  EXPECT_EQ(run.inputLeft, "");
}

TEST_F(TerminalSessionTest, KeysTypedAheadReachTheShellUnechoedWhereTheSystemAllows) {
  struct Case {
    bool refused;
    std::string left;
  };
  for (const Case& test : {Case{false, "echo hi\n"}, Case{true, ""}}) {
    SetUp();
    PlayedTerminal played;
    played.typedBeforeAnswer = "echo hi\r";
    played.refuseKeyInjection = test.refused;
    PlayedRun run = Play(played);
    ExpectArchived(run);
    EXPECT_EQ(run.inputLeft, test.left) << "refused " << test.refused;
    EXPECT_EQ(run.received.find("echo hi"), std::string::npos) << "echoed";
  }
}

// A redraw leaves the shell's history above the run's first row alone and
// clears nothing whole: the run's rows stand under it as they were drawn.
// Where the position's answer came only after the first rows were drawn (a
// Ctrl-Z typed as it was asked ends the wait), the history has scrolled up
// meanwhile: it is then whole and in order still, partly above the view.
void ExpectRedrawnBelowTheHistory(const PlayedRun& run, int startRow) {
  EXPECT_EQ(run.received.find("\x1b[2J"), std::string::npos);
  const std::vector<std::string>& rows = run.shown.rows;
  ASSERT_GE(rows.size(), static_cast<std::size_t>(startRow));
  std::vector<std::string> history;
  std::vector<std::string> wanted;
  for (const std::string& row : run.shown.scrolledOff) {
    if (row.starts_with("history ")) history.push_back(row);
  }
  for (int row = 1; row < startRow; ++row) {
    if (rows[row - 1].starts_with("history ")) history.push_back(rows[row - 1]);
    wanted.push_back("history " + std::to_string(row));
  }
  EXPECT_EQ(history, wanted);
  for (std::size_t row = static_cast<std::size_t>(startRow); row < rows.size(); ++row) {
    EXPECT_FALSE(rows[row].starts_with("history ")) << "a copy of the history at row " << row + 1;
  }
  ExpectTheRunsRowsFrom(rows, static_cast<std::size_t>(startRow), "redrawn");
}

// Ctrl-Z gives the terminal back as the end of a run does; fg takes it
// again and draws the run's rows anew, bg lets the run finish unseen, its
// transcript on standard output at the end.
TEST_F(TerminalSessionTest, CtrlZGivesTheTerminalBackAndTheRunCarriesOnAfterFgOrBg) {
  for (JobMove move : {JobMove::Foreground, JobMove::Background}) {
    SetUp();
    PlayedTerminal played;
    played.row = 4;
    played.actions = {{"\x1b[6n", "\x1a"}};
    played.afterStop = {move};
    PlayedRun run = Play(played);
    ExpectArchived(run);
    ASSERT_EQ(run.modeGivenBackAtStop, std::vector<bool>{true});
    const std::size_t stop = run.received.find("<stopped>");
    ASSERT_NE(stop, std::string::npos);
    const std::string beforeStop = run.received.substr(0, stop);
    const std::size_t givenBack = beforeStop.rfind("\x1b[0m\x1b[?25h");
    ASSERT_NE(givenBack, std::string::npos) << beforeStop;
    EXPECT_GT(givenBack, beforeStop.rfind("\x1b[6n")) << beforeStop;
    EXPECT_TRUE(beforeStop.ends_with("\n")) << beforeStop;
    const std::string afterStop = run.received.substr(stop + 9);
    if (move == JobMove::Foreground) {
      EXPECT_NE(afterStop.find("All records processed!"), std::string::npos);
      ExpectRedrawnBelowTheHistory(run, 4);
    } else {
      EXPECT_EQ(afterStop, "");
      EXPECT_NE(run.result.output.find("All records processed!"), std::string::npos)
          << run.result.output;
    }
  }
}

// An interpreter that does hold before it runs ATTRIB.
std::string HoldingInterpreter(const std::string& path, const std::string& hold) {
  WriteFile(path, "#!/bin/sh\nif [ \"$2\" = ATTRIB ]; then " + hold +
                      "; fi\nexec " DOSCMD_BINARY " \"$@\"\n");
  chmod(path.c_str(), 0755);
  return path;
}

// ATTRIB run through a stand-in interpreter that does hold first, in a
// terminal of terminalType where the user does actions; each stop once,
// followed by fg, and the run finishes with the terminal given back at it.
PlayedRun PlayHeldInAttrib(const TemporaryDirectory& directory, const std::string& hold,
                           const std::vector<TerminalAction>& actions,
                           const std::string& terminalType,
                           JobMove afterStop = JobMove::Foreground) {
  const std::string interpreter = HoldingInterpreter(directory / "holding-interpreter", hold);
  PlayedTerminal played;
  played.actions = actions;
  played.afterStop = {afterStop};
  RunOptions options{directory.Path(),
                     {{"TERM", terminalType}, {"LANG", "C.UTF-8"}, {"COMSPEC", interpreter}},
                     {"NO_COLOR", "LC_ALL"}};
  PlayedRun run = PlayTerminal(ZIPLARK_BINARY, {"mod"}, options, played);
  EXPECT_EQ(run.modeGivenBackAtStop, std::vector<bool>{true}) << terminalType;
  return run;
}

// Holds ATTRIB until a line is typed.
const std::string HoldUntilALine = "printf '<holding>' > /dev/tty; read line < /dev/tty";

// Ctrl-Z while ATTRIB runs stops the run with its child, the terminal given
// back; after fg the screen is drawn anew and the child carries on, once the
// test has typed its line. A dumb terminal, never taken, stops too.
TEST_F(TerminalSessionTest, CtrlZDuringAChildStopsTheRunWithTheTerminalGivenBack) {
  const std::vector<TerminalAction> actions = {{"<holding>", "\x1a"}, {"<stopped>", "\r"}};
  const PlayedRun dumb = PlayHeldInAttrib(directory, HoldUntilALine, actions, "dumb");
  ExpectArchived(dumb);
  EXPECT_EQ(dumb.received.find('\x1b'), std::string::npos) << dumb.received;

  SetUp();
  const PlayedRun run = PlayHeldInAttrib(directory, HoldUntilALine, actions, "xterm-256color");
  ExpectArchived(run);
  const std::size_t stop = run.received.find("<stopped>");
  ASSERT_NE(stop, std::string::npos) << run.received;
  const std::string beforeStop = run.received.substr(0, stop);
  const std::size_t givenBack = beforeStop.find("\x1b[0m\x1b[?25h", beforeStop.find("<holding>"));
  ASSERT_NE(givenBack, std::string::npos) << beforeStop;
  EXPECT_EQ(beforeStop.find("\x1b[?25l", givenBack), std::string::npos)
      << "cursor hidden at the stop";
  const std::string afterStop = run.received.substr(stop);
  EXPECT_NE(afterStop.find("SONG.MOD"), std::string::npos) << afterStop;
  EXPECT_NE(afterStop.find("All records processed!"), std::string::npos) << afterStop;
  ExpectRedrawnBelowTheHistory(run, 1);
  // The shell's lines after the stop come under the banner, not over it.
  ASSERT_EQ(run.shownAtStop.size(), 1u);
  const std::vector<std::string>& rows = run.shownAtStop[0].rows;
  auto bottom = std::find_if(rows.begin(), rows.end(),
                             [](const std::string& row) { return row.starts_with("└"); });
  ASSERT_NE(bottom, rows.end());
  EXPECT_GT(run.shownAtStop[0].cursorRow, bottom - rows.begin() + 1);
}

// A SIGCONT sent to the run alone, not to its job, continues the child it
// stopped with as well: the run would otherwise wait for it for ever.
TEST_F(TerminalSessionTest, AContinueSentToTheRunAloneContinuesItsStoppedChild) {
  const std::vector<TerminalAction> actions = {{"<holding>", "\x1a"}, {"<stopped>", "\r"}};
  for (const std::string terminalType : {"xterm-256color", "dumb"}) {
    SetUp();
    ExpectArchived(PlayHeldInAttrib(directory, HoldUntilALine, actions, terminalType,
                                    JobMove::ForegroundProgramOnly));
  }
}

// A child that ignores Ctrl-Z goes on to its end; the run stops at its next
// screen write, on a dumb terminal as well.
TEST_F(TerminalSessionTest, CtrlZThatTheChildIgnoresStopsTheRunAtItsNextWrite) {
  for (const std::string terminalType : {"xterm-256color", "dumb"}) {
    SetUp();
    PlayedRun run = PlayHeldInAttrib(directory, "trap '' TSTP; " + HoldUntilALine,
                                     {{"<holding>", "\x1a\r"}}, terminalType);
    ExpectArchived(run);
  }
}

// A foreground run under nohup whose window closes goes on to its end, and
// its transcript goes to standard output (nohup.out), as in the background.
TEST_F(TerminalSessionTest, ANohupRunWhoseWindowClosesWritesItsTranscript) {
  const std::string interpreter = HoldingInterpreter(directory / "holding-interpreter",
                                                     "printf '<holding>' > /dev/tty; sleep 0.5");
  PlayedTerminal played;
  played.ignoreHangup = true;
  played.actions = {{"<holding>", "", 0, 0, true}};
  RunOptions options{directory.Path(),
                     {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"COMSPEC", interpreter}},
                     {"NO_COLOR", "LC_ALL"}};
  PlayedRun run = PlayTerminal(ZIPLARK_BINARY, {"mod"}, options, played);
  EXPECT_EQ(run.result.exitCode, 0) << "signal " << run.result.signal;
  EXPECT_TRUE(FileExists(directory / "SONG.ZIP"));
  EXPECT_FALSE(FileExists(directory / "song.mod"));
  EXPECT_NE(run.result.output.find("All records processed!"), std::string::npos)
      << run.result.output;
}

// A termination request that ends a run in the background does not touch
// the terminal, its input included.
TEST_F(TerminalSessionTest, ARunEndedInTheBackgroundLeavesTheTerminalAlone) {
  PlayedTerminal played;
  played.actions = {{"\x1b[6n", "\x1a"}};
  played.afterStop = {JobMove::Background};
  played.signalBeforeContinue = SIGTERM;
  PlayedRun run = Play(played);
  EXPECT_EQ(run.result.exitCode, 255) << "signal " << run.result.signal;
  EXPECT_EQ(run.modeGivenBackAtStop.size(), 1u);
  EXPECT_TRUE(run.received.ends_with("<stopped>"));
  EXPECT_TRUE(run.modeRestored);
  EXPECT_TRUE(FileExists(directory / "song.mod"));
}

// The screen keeps its size; the terminal shows the part of it around the
// cursor, redrawn from the run's first row: a window grown the run's rows
// under the shell's history, one shrunk mid-run as much as it holds, with
// the whole transcript on standard output at the end.
TEST_F(TerminalSessionTest, AResizedTerminalIsRedrawnFromTheScreen) {
  struct Case {
    int columns, rows;
    bool transcript;
  };
  for (const Case& test : {Case{40, 10, true}, Case{100, 30, false}}) {
    SetUp();
    PlayedTerminal played;
    played.row = 3;
    played.actions = {{"\x1b[6n", "", test.columns, test.rows}};
    PlayedRun run = Play(played);
    ExpectArchived(run);
    const std::size_t redraw = run.received.find("\x1b[K");
    ASSERT_NE(redraw, std::string::npos) << test.columns << "x" << test.rows;
    ExpectAddressesWithin(run.received, redraw, std::min(test.columns, 80),
                          std::min(test.rows, 25));
    EXPECT_NE(run.received.find("Process", redraw), std::string::npos);
    EXPECT_EQ(run.result.output.find("All records processed!") != std::string::npos,
              test.transcript)
        << test.columns << "x" << test.rows << ": " << run.result.output;
    if (!test.transcript) ExpectRedrawnBelowTheHistory(run, 3);
  }
}

// Over a slow link the run does not wait for the answer: it starts drawing
// and, once the answer has come, moves what it drew to where it belongs,
// under the shell's last row. Nothing reaches the shell.
TEST_F(TerminalSessionTest, ASlowLinkEndsWithTheScreenUnderTheShellsLastRow) {
  PlayedTerminal played;
  played.row = 12;
  played.answerDelayMilliseconds = 600;
  const std::string interpreter = HoldingInterpreter(directory / "slow-interpreter", "sleep 1.5");
  RunOptions options{directory.Path(),
                     {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"COMSPEC", interpreter}},
                     {"NO_COLOR", "LC_ALL"}};
  PlayedRun run = PlayTerminal(ZIPLARK_BINARY, {"mod"}, options, played);
  ExpectArchived(run);
  EXPECT_EQ(run.received.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(run.inputLeft, "");
  // What the terminal shows and what scrolled off its top, in order.
  std::vector<std::string> rows = run.shown.scrolledOff;
  rows.insert(rows.end(), run.shown.rows.begin(), run.shown.rows.end());
  std::string shown;
  for (const std::string& row : rows) shown += row + "\n";
  auto last = std::find_if(rows.rbegin(), rows.rend(),
                           [](const std::string& row) { return row.starts_with("history"); });
  ASSERT_NE(last, rows.rend()) << shown;
  const auto header = static_cast<std::size_t>(rows.rend() - last) + 1;
  ExpectTheRunsRowsFrom(rows, header, shown);
}

// Two runs in one terminal at once, the second started while the first
// runs, and the first ending first: the terminal ends in the mode it had.
TEST_F(TerminalSessionTest, TwoRunsAtOnceLeaveTheTerminalInTheModeItHad) {
  for (const char* name : {"a", "b"}) {
    std::filesystem::create_directories(directory / name);
    std::filesystem::create_directories(directory / (std::string("out-") + name));
    WriteFile(directory / name + "/" + name + ".mod", "a song");
  }
  const std::string waitFor = "until [ -e " + directory.Path() + "/";
  const std::string holdA =
      HoldingInterpreter(directory / "hold-a",
                         ": > ../a-in-attrib; " + waitFor + "b-in-attrib ]; do sleep 0.01; done");
  const std::string holdB = HoldingInterpreter(
      directory / "hold-b", ": > ../b-in-attrib; " + waitFor + "a-done ]; do sleep 0.01; done");
  const std::string script = "(cd a && COMSPEC=" + holdA +
                             " " ZIPLARK_BINARY " mod ../out-a; : > ../a-done) & " + waitFor +
                             "a-in-attrib ]; do sleep 0.01; done; (cd b && COMSPEC=" + holdB +
                             " " ZIPLARK_BINARY " mod ../out-b); wait";
  RunOptions options{
      directory.Path(), {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}}, {"NO_COLOR", "LC_ALL"}};
  PlayedRun run = PlayTerminal("/bin/sh", {"-c", script}, options, PlayedTerminal{});
  EXPECT_EQ(run.result.exitCode, 0) << "signal " << run.result.signal;
  EXPECT_TRUE(FileExists(directory / "out-a/A.ZIP"));
  EXPECT_TRUE(FileExists(directory / "out-b/B.ZIP"));
  EXPECT_TRUE(run.modeRestored);
}

// A pane too short for the screen shows its lowest rows and archives every
// file; a window shrunk mid-run shows what it holds around the cursor. The
// outcome is readable at the end, on the terminal or in the transcript on
// standard output, and the shell's next line starts on a row of its own.
TEST_F(TerminalSessionTest, ShortAndShrunkWindowsStillShowTheOutcome) {
  struct Case {
    int columns, rows, shrunkColumns, shrunkRows;
  };
  const Case cases[] = {{80, 4, 0, 0}, {80, 3, 0, 0}, {120, 2, 0, 0},  {80, 5, 0, 0},
                        {80, 6, 0, 0}, {80, 7, 0, 0}, {80, 25, 40, 12}};
  for (const Case& test : cases) {
    SetUp();
    const std::string size = std::to_string(test.columns) + "x" + std::to_string(test.rows);
    PlayedTerminal played;
    played.columns = test.columns;
    played.rows = test.rows;
    played.row = std::min(test.rows, 12);
    // The window shrinks while ATTRIB holds the run.
    const std::string hold =
        test.shrunkColumns > 0 ? "printf '<holding>' > /dev/tty; sleep 0.5" : "true";
    if (test.shrunkColumns > 0)
      played.actions = {{"<holding>", "", test.shrunkColumns, test.shrunkRows}};
    const std::string interpreter = HoldingInterpreter(directory / "holding-interpreter", hold);
    RunOptions options{directory.Path(),
                       {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"COMSPEC", interpreter}},
                       {"NO_COLOR", "LC_ALL"}};
    PlayedRun run = PlayTerminal(ZIPLARK_BINARY, {"mod"}, options, played);
    ExpectArchived(run);
    std::string seen = run.result.output;
    for (const std::string& row : run.shown.scrolledOff) seen += row + "\n";
    for (const std::string& row : run.shown.rows) seen += row + "\n";
    EXPECT_NE(seen.find("All records processed!"), std::string::npos) << size << "\n" << seen;
    EXPECT_EQ(run.shown.cursorColumn, 1) << size;
    ASSERT_LE(run.shown.cursorRow, static_cast<int>(run.shown.rows.size()));
    EXPECT_EQ(run.shown.rows[run.shown.cursorRow - 1], "") << size;
  }
}

// The usage screen, which holds no times, compared byte for byte.
TEST_F(TerminalSessionTest, ALightBackgroundGetsThePcBlackBehindColouredText) {
  auto usage = [&](const std::string& background) {
    PlayedTerminal played;
    played.background = background;
    PlayedRun run = Play(played, {});
    EXPECT_EQ(run.result.exitCode, 1);
    return run.received;
  };
  const std::string unanswered = usage("");
  EXPECT_EQ(usage("rgb:0000/0000/0000"), unanswered);
  EXPECT_EQ(usage("rgb:20/20/30"), unanswered);
  for (const std::string light : {"rgb:ffff/ffff/ffff", "rgb:f0/f0/e8"}) {
    const std::string sent = usage(light);
    EXPECT_NE(sent.find("\x1b[0;97;40mSyntax:\x1b[0;93;40m  Ziplark ext"), std::string::npos)
        << sent;
    EXPECT_EQ(sent.find("\x1b[0;93m"), std::string::npos);
    EXPECT_EQ(sent.find("\x1b[0;91m"), std::string::npos);
  }
}

// Cleared cells on a coloured row get the same black, so that the progress
// row shows no light gap behind "Record:".
TEST_F(TerminalSessionTest, ALightBackgroundGetsThePcBlackInClearedCellsOfAColouredRow) {
  PlayedTerminal played;
  played.background = "rgb:ffff/ffff/ffff";
  PlayedRun run = Play(played);
  ExpectArchived(run);
  EXPECT_NE(run.received.find("Record:\x1b[K"), std::string::npos) << run.received;
  const std::regex withoutBlack("\x1b\\[0;(3|9)[0-7]m");
  EXPECT_FALSE(std::regex_search(run.received, withoutBlack)) << run.received;
}

// The transcript goes to a pipe whose reader has gone before the end.
TEST(Transcript, AReaderThatHasGoneLeavesTheExitCodeAlone) {
  TemporaryDirectory directory;
  WriteFile(directory / "song.mod", "a song");
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  close(output[0]);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    dup2(output[1], 1);
    int input = open("/dev/null", O_RDONLY);
    dup2(input, 0);
    signal(SIGPIPE, SIG_DFL);
    if (chdir(directory.Path().c_str()) != 0) _exit(126);
    execl(ZIPLARK_BINARY, ZIPLARK_BINARY, "mod", nullptr);
    _exit(127);
  }
  close(output[1]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(FileExists(directory / "song.mod"));
}

// The system call a process is blocked in, by number.
long BlockedIn(pid_t process) {
  std::string call = ReadFile("/proc/" + std::to_string(process) + "/syscall");
  return call.empty() || call == "running\n" ? -1 : std::stol(call);
}

// Ctrl-\ while the interpreter writes to a pipe that nobody reads leaves no
// core file, even where the limit the user set allows one.
TEST(BundledInterpreter, NeverDumpsCore) {
  TemporaryDirectory directory;
  int output[2];
  ASSERT_EQ(pipe(output), 0);
  fcntl(output[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (write(output[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(output[1], F_SETFL, 0);
  pid_t child = fork();
  if (child == 0) {
    struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &unlimited);
    signal(SIGQUIT, SIG_DFL);
    dup2(output[1], 1);
    if (chdir(directory.Path().c_str()) != 0) _exit(126);
    execl(DOSCMD_BINARY, DOSCMD_BINARY, "/C", "ATTRIB", "-R", "X", nullptr);
    _exit(127);
  }
  close(output[1]);
  while (BlockedIn(child) != SYS_write) sched_yield();
  kill(child, SIGQUIT);
  int status = 0;
  waitpid(child, &status, 0);
  close(output[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGQUIT);
  EXPECT_FALSE(WCOREDUMP(status));
  for (const auto& entry : std::filesystem::directory_iterator(directory.Path())) {
    EXPECT_NE(entry.path().filename().string().substr(0, 4), "core") << entry.path();
  }
}

}  // namespace
