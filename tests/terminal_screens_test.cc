// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/run_binary.h"
#include "support/screen_text.h"

namespace {

// Runs ziplark in a real terminal emulator: a tmux server of the test's own.
class TerminalScreensTest : public ::testing::Test {
 protected:
  // The process id in the socket name gives each test process a tmux server of its own, apart from
  // the user's and from those of tests running at the same time.
  void SetUp() override {
    if (system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    socket = "ziplark-test-" + std::to_string(getpid());
  }
  // Ending the server also ends the pane, whose shell may still be in its sleep.
  void TearDown() override { Tmux("kill-server 2>/dev/null"); }

  // The arguments pass through a shell, so anything it would interpret, such as the # of a tmux
  // format, must come quoted.
  std::string Tmux(const std::string& arguments) {
    return ShellOutput("tmux -L " + socket + " " + arguments);
  }

  // Starts the program in an 80 x 25 pane and waits until it has ended; the
  // shell then marks the end and keeps the pane open.
  void RunInPane(const std::string& arguments, const std::string& environment = "") {
    // The command later stands in double quotes on tmux's command line. The backslash keeps $?
    // from that outer shell, so that the pane's shell expands it and reports the program's exit
    // code.
    std::string command = "cd " + directory.Path() + " && " + environment + " " ZIPLARK_BINARY " " +
                          arguments + "; echo exit=\\$?; sleep 60";
    // The empty configuration keeps the user's tmux settings out, and -d is needed because the
    // test has no terminal to attach.
    Tmux("-f /dev/null new-session -d -x 80 -y 25 -s screens \"" + command + "\"");
    // Gives up after 300 polls, at least 15 seconds, without failing; it is then the caller's
    // checks on the rows that fail.
    for (int i = 0;
         i < 300 && Tmux("capture-pane -p -t screens").find("exit=") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Waits until the pane shows text.
  void WaitForText(const std::string& text) {
    // Returns silently after the same limit as RunInPane, so callers must still check what the
    // pane shows.
    for (int i = 0; i < 300 && Tmux("capture-pane -p -t screens").find(text) == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::vector<std::string> PaneRows() {
    std::vector<std::string> rows = Lines(Tmux("capture-pane -p -t screens"));
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
    // erased.
    for (auto& row : rows) row.erase(row.find_last_not_of(' ') + 1);
    return rows;
  }

  std::string socket;
  TemporaryDirectory directory;
};

TEST_F(TerminalScreensTest, UsageScreenInColourWithTheCursorVisibleAgain) {
  RunInPane("", "TERM=xterm-256color LANG=C.UTF-8");
  std::vector<std::string> rows = PaneRows();
  // Stops the test before rows[11] could be read out of range.
  ASSERT_GE(rows.size(), 12u);
  EXPECT_EQ(rows[1], "Syntax:  Ziplark ext [path\\Destination]");
  EXPECT_EQ(rows[3], "The following error(s) has occurred!");
  EXPECT_EQ(rows[5], "No Files were specified in the Current Directory!");
  EXPECT_TRUE(BannerAt(rows, 8));
  // The prompt starts on the row below the banner.
  EXPECT_EQ(rows[11], "exit=1");
  // With -e the capture keeps the colour sequences, which PaneRows leaves out.
  std::string coloured = Tmux("capture-pane -p -e -t screens");
  EXPECT_NE(coloured.find("\x1b[97mSyntax:\x1b[93m  Ziplark ext"), std::string::npos) << coloured;
  EXPECT_NE(coloured.find("\x1b[91mThe following error(s) has occurred!"), std::string::npos);
  EXPECT_EQ(Tmux("display -p -t screens '#{cursor_flag}'"), "1\n");
}

TEST_F(TerminalScreensTest, MonochromeSendsNoColour) {
  RunInPane("", "TERM=xterm-256color NO_COLOR=1 LANG=C.UTF-8");
  std::string coloured = Tmux("capture-pane -p -e -t screens");
  // Shows that the screen was drawn at all; an empty capture would pass the colour check below.
  EXPECT_NE(coloured.find("Syntax:  Ziplark ext"), std::string::npos);
  // This prefix covers the bright foreground colours 90 to 97, among them the 97, 93 and 91 of the
  // coloured screen.
  EXPECT_EQ(coloured.find("\x1b[9"), std::string::npos) << coloured;
}

TEST_F(TerminalScreensTest, WithoutUtf8TheBoxIsDrawnInAscii) {
  // LC_ALL takes precedence over LANG, so setting both leaves no inherited value to bring UTF-8
  // back.
  RunInPane("", "TERM=xterm-256color LANG=C LC_ALL=C");
  std::vector<std::string> rows = PaneRows();
  ASSERT_GE(rows.size(), 11u);
  EXPECT_EQ(rows[7], "+" + std::string(44, '-') + "+");
  EXPECT_TRUE(rows[8].starts_with("| Ziplark")) << rows[8];
}

TEST_F(TerminalScreensTest, AWholeRunEndsWithTheSummaryOverTheProgressLine) {
  WriteFile(directory / "song.mod", "a song");
  RunInPane("mod", "TERM=xterm-256color LANG=C.UTF-8");
  std::vector<std::string> rows = PaneRows();
  ASSERT_GE(rows.size(), 12u);
  EXPECT_EQ(rows[1], "Process *.MOD files in << Current >>");
  EXPECT_EQ(rows[3], "Writing *.ZIP files to << Current >>");
  // Only the start is compared, because a time that differs from run to run follows.
  EXPECT_TRUE(rows[5].starts_with("Record: 1: All records processed! Start: ")) << rows[5];
  EXPECT_TRUE(BannerAt(rows, 8));
  EXPECT_EQ(rows[11], "exit=0");
  EXPECT_FALSE(FileExists(directory / "song.mod"));
  EXPECT_EQ(Tmux("display -p -t screens '#{cursor_flag}'"), "1\n");
}

// A window shrunk step by step while the run goes on: the run's rows are
// drawn anew each time without clearing the screen, so the shell's history
// above them stays where it was and tmux takes no copies of the screen.
TEST_F(TerminalScreensTest, AShrunkWindowKeepsTheShellsHistoryOnce) {
  const int steps = 3;
  for (int file = 1; file <= steps; ++file)
    WriteFile(directory / ("song" + std::to_string(file) + ".mod"), "a song");
  const std::string interpreter = directory / "stepping-interpreter";
  // Holds each ATTRIB call until the test lets it go: with n step files present it waits for
  // step-n, so the first call waits for step-0 and the second for step-1. The pattern's hyphen
  // keeps stepping-interpreter itself out of the count.
  WriteFile(interpreter, "#!/bin/sh\nif [ \"$2\" = ATTRIB ]; then n=$(ls " + directory.Path() +
                             " | grep -c '^step-'); until [ -e " + directory.Path() +
                             "/step-$n ]; do sleep 0.02; done; fi\nexec " DOSCMD_BINARY
                             " \"$@\"\n");
  chmod(interpreter.c_str(), 0755);
  // The numbers 1 to 5 stand in for the shell's history. RunInPane would not do here, as it
  // returns only once the run has ended.
  std::string command = "cd " + directory.Path() +
                        " && seq 1 5 && TERM=xterm-256color LANG=C.UTF-8 COMSPEC=" + interpreter +
                        " " ZIPLARK_BINARY " mod; echo exit=\\$?; sleep 60";
  Tmux("-f /dev/null new-session -d -x 80 -y 25 -s screens \"" + command + "\"");
  for (int step = 0; step < steps; ++step) {
    WaitForText("Record: " + std::to_string(step + 1) + ":");
    // The heights are 20, 17 and 14 rows, down from 25.
    const std::string rows = std::to_string(20 - 3 * step);
    Tmux("resize-window -t screens -x 80 -y " + rows);
    // tmux resizes the pane's terminal a little later than the pane.
    const std::string size =
        "stty -F $(tmux -L " + socket + " display -p -t screens '#{pane_tty}') size";
    // stty prints rows before columns, as in "20 80".
    for (int i = 0; i < 300 && ShellOutput(size) != rows + " 80\n"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Written only after the resize has arrived, this file releases the held ATTRIB, so each
    // resize falls within the run.
    WriteFile(directory / ("step-" + std::to_string(step)), "");
  }
  WaitForText("exit=");
  // The start given as - takes in the whole scrollback, so rows pushed off the top count too.
  const std::vector<std::string> rows = Lines(Tmux("capture-pane -p -S - -t screens"));
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Process *.MOD files in << Current >>"), 1);
  for (const std::string number : {"1", "2", "3", "4", "5"}) {
    // Whole rows are compared, so the 1 in "Record: 1:" does not count; 0 would mean a lost row
    // and 2 a copied one.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), number), 1) << number;
  }
  EXPECT_NE(std::find(rows.begin(), rows.end(), "exit=0"), rows.end())
      << Tmux("capture-pane -p -S - -t screens");
}

}  // namespace
