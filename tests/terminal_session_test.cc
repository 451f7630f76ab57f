#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"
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
    RunOptions options{directory.Path(), {{"TERM", terminalType}, {"LANG", "C.UTF-8"}}, {"NO_COLOR", "LC_ALL"}};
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
  for (position = sent.find("\x1b[", position); position != std::string::npos; position = sent.find("\x1b[", position + 1)) {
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
  EXPECT_NE(run.result.output.find("All records processed!"), std::string::npos) << run.result.output;
}

TEST_F(TerminalSessionTest, ADumbTerminalGetsPlainTextOnly) {
  PlayedRun run = Play(PlayedTerminal{}, {"mod"}, "dumb");
  ExpectArchived(run);
  EXPECT_EQ(run.received.find('\x1b'), std::string::npos) << run.received;
  EXPECT_NE(run.result.output.find("All records processed!"), std::string::npos);
}

// A slow answer is waited for; one that comes after the wait is taken from
// the input at the end, and keys typed meanwhile go back to it. Neither
// answer clears the screen or reaches the shell.
TEST_F(TerminalSessionTest, SlowAndLateAnswersNeitherClearTheScreenNorReachTheShell) {
  struct Case {
    const char* name;
    int delay;
    std::string answerOnce;
    std::string typedDuringTheRun;
    std::string left;
  };
  const Case cases[] = {{"slow", 600, "", "", ""},
                        {"late", 0, "Working. Please wait!", "ls\r", "ls\n"}};
  for (const Case& test : cases) {
    SetUp();
    PlayedTerminal played;
    played.row = 12;
    played.answerDelayMilliseconds = test.delay;
    played.firstAnswerOnceReceived = test.answerOnce;
    if (!test.typedDuringTheRun.empty()) played.actions = {{test.answerOnce, test.typedDuringTheRun}};
    PlayedRun run = Play(played);
    ExpectArchived(run);
    EXPECT_EQ(run.received.find("\x1b[2J"), std::string::npos) << test.name;
    EXPECT_EQ(run.inputLeft, test.left) << test.name;
    EXPECT_EQ(run.received.find("ls"), std::string::npos) << test.name << ": echoed";
  }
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

// Ctrl-Z gives the terminal back as the end of a run does; fg takes it
// again and draws the screen anew, bg lets the run finish unseen.
TEST_F(TerminalSessionTest, CtrlZGivesTheTerminalBackAndTheRunCarriesOnAfterFgOrBg) {
  for (JobMove move : {JobMove::Foreground, JobMove::Background}) {
    SetUp();
    PlayedTerminal played;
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
      EXPECT_TRUE(afterStop.starts_with("\x1b[0m\x1b[H\x1b[2J")) << afterStop;
      EXPECT_NE(afterStop.find("All records processed!"), std::string::npos);
    } else {
      EXPECT_EQ(afterStop, "");
    }
  }
}

// ATTRIB run through a stand-in interpreter that does hold first, in a
// terminal of terminalType where the user does actions; each stop once,
// followed by fg, and the run finishes with the terminal given back at it.
PlayedRun PlayHeldInAttrib(const TemporaryDirectory& directory, const std::string& hold,
                           const std::vector<TerminalAction>& actions, const std::string& terminalType,
                           JobMove afterStop = JobMove::Foreground) {
  const std::string interpreter = directory / "holding-interpreter";
  WriteFile(interpreter, "#!/bin/sh\nif [ \"$2\" = ATTRIB ]; then " + hold + "; fi\nexec " DOSCMD_BINARY " \"$@\"\n");
  chmod(interpreter.c_str(), 0755);
  PlayedTerminal played;
  played.actions = actions;
  played.afterStop = {afterStop};
  RunOptions options{directory.Path(), {{"TERM", terminalType}, {"LANG", "C.UTF-8"}, {"COMSPEC", interpreter}},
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
  EXPECT_EQ(beforeStop.find("\x1b[?25l", givenBack), std::string::npos) << "cursor hidden at the stop";
  const std::string afterStop = run.received.substr(stop);
  const std::size_t redraw = afterStop.find("\x1b[0m\x1b[H\x1b[2J");
  ASSERT_NE(redraw, std::string::npos) << afterStop;
  EXPECT_NE(afterStop.find("SONG.MOD", redraw), std::string::npos) << afterStop;
  EXPECT_NE(afterStop.find("All records processed!", redraw), std::string::npos) << afterStop;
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
    PlayedRun run = PlayHeldInAttrib(directory, "trap '' TSTP; " + HoldUntilALine, {{"<holding>", "\x1a\r"}}, terminalType);
    ExpectArchived(run);
  }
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

// The screen keeps its size; the terminal shows its top-left part.
TEST_F(TerminalSessionTest, AResizedTerminalIsRedrawnFromTheScreen) {
  struct Case {
    int columns, rows;
  };
  for (const Case& test : {Case{40, 10}, Case{100, 30}}) {
    SetUp();
    PlayedTerminal played;
    played.actions = {{"\x1b[6n", "", test.columns, test.rows}};
    PlayedRun run = Play(played);
    ExpectArchived(run);
    const std::size_t redraw = run.received.find("\x1b[H\x1b[2J");
    ASSERT_NE(redraw, std::string::npos) << test.columns << "x" << test.rows;
    ExpectAddressesWithin(run.received, redraw, std::min(test.columns, 80), std::min(test.rows, 25));
    EXPECT_NE(run.received.find("Process", redraw), std::string::npos);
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
    EXPECT_NE(sent.find("\x1b[0;97;40mSyntax:\x1b[0;93;40m  Ziplark ext"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("\x1b[0;93m"), std::string::npos);
    EXPECT_EQ(sent.find("\x1b[0;91m"), std::string::npos);
  }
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
