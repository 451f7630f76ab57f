// SPDX-License-Identifier: MIT
#include "console/console.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "console/console_test_hooks.h"
#include "console/screen.h"
#include "dos/dos.h"
#include "runtime/end_run.h"
#include "runtime/job_state.h"

namespace {

// Drives the console's global functions and reads the result back from its screen cells, cursor
// and text attribute. SetUp starts a detached 80 by 25 screen for each test; the last test instead
// calls StartConsole in a child process that has left its terminal. The screen, the attribute and
// the job's display fields are shared globals, so the fixture resets them around each test.
// Expectations about the run ending sit in EXPECT_EXIT, whose child process keeps the exit away
// from the other tests.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exitChain = nullptr;
    StartDetachedConsole(80, 25);
    job.displayKind = 'C';
    job.colorDisplay = true;
  }
  // SetUp does not assign textAttribute, so a colour left by one test is taken back here.
  void TearDown() override { textAttribute = 0x07; }

  static const Cell& At(int column, int row) { return CellAt(ConsoleScreen(), column, row); }
  static void ExpectCursor(int column, int row) {
    EXPECT_EQ(CursorColumn(), column);
    EXPECT_EQ(CursorRow(), row);
  }
};

TEST_F(ConsoleTest, WritesLandAtTheCursorInTheTextAttribute) {
  MoveCursor(5, 3);
  textAttribute = 0x1E;
  WriteText("Hi");
  // Character 3 is a control code, yet it must be stored as a cell of its own: H, i and 3 fill
  // columns 5 to 7 and leave the cursor at 8.
  WriteChar(3);
  EXPECT_EQ(At(5, 3), (Cell{'H', 0x1E}));
  EXPECT_EQ(At(7, 3), (Cell{3, 0x1E}));
  ExpectCursor(8, 3);
}

TEST_F(ConsoleTest, NumbersAreWrittenInDecimalWithoutPadding) {
  const std::pair<long, std::string> cases[] = {
      {0, "0"}, {7, "7"}, {-5, "-5"}, {32767, "32767"}, {-32768, "-32768"}};
  for (const auto& [number, text] : cases) {
    // A fresh screen per case keeps an earlier, longer number out of row 1.
    StartDetachedConsole(80, 25);
    WriteNumber(number);
    EXPECT_EQ(RowText(ConsoleScreen(), 1), text);
  }
}

TEST_F(ConsoleTest, LineEndOnTheBottomRowKeepsTheCursorThere) {
  // The line end scrolls the screen up, so the x in column 10 of row 25 is found on row 24 behind
  // nine blanks.
  MoveCursor(10, 25);
  WriteText("x");
  WriteLineEnd();
  ExpectCursor(1, 25);
  EXPECT_EQ(RowText(ConsoleScreen(), 24), std::string(9, ' ') + "x");
}

TEST_F(ConsoleTest, MoveCursorOffTheScreenLeavesItWhereItWas) {
  // Each value fits a byte but lies outside columns 1 to 80 or rows 1 to 25, so the move is
  // ignored instead of ending the run.
  const int offScreen[][2] = {{0, 5}, {5, 0}, {81, 5}, {5, 26}, {255, 255}};
  for (const auto& position : offScreen) {
    StartDetachedConsole(80, 25);
    MoveCursor(4, 6);
    MoveCursor(position[0], position[1]);
    WriteText("x");
    EXPECT_EQ(At(4, 6).character, 'x') << position[0] << "," << position[1];
  }
}

TEST_F(ConsoleTest, MoveCursorOutsideAByteEndsTheRunWith201) {
  EXPECT_EXIT(MoveCursor(256, 1), ::testing::ExitedWithCode(201), "");
  EXPECT_EXIT(MoveCursor(1, 256), ::testing::ExitedWithCode(201), "");
  EXPECT_EXIT(MoveCursor(-1, 1), ::testing::ExitedWithCode(201), "");
  EXPECT_EXIT(MoveCursor(1, -1), ::testing::ExitedWithCode(201), "");
}

TEST_F(ConsoleTest, ClearsUseTheTextAttribute) {
  WriteText("abc");
  textAttribute = 0x17;
  ClearScreen();
  ExpectCursor(1, 1);
  EXPECT_EQ(At(80, 25), (Cell{' ', 0x17}));
  textAttribute = 0x40;
  WriteText("defg");
  // Clearing starts at the cursor's own cell: from column 3 the f and g go, and "de" stays.
  MoveCursor(3, 1);
  ClearToEndOfLine();
  EXPECT_EQ(RowText(ConsoleScreen(), 1), "de");
  EXPECT_EQ(At(3, 1), (Cell{' ', 0x40}));
  ExpectCursor(3, 1);
}

TEST_F(ConsoleTest, ColourRuleChangesOnlyTheForegroundAndBlink) {
  struct Case {
    std::uint8_t attribute;
    std::int16_t color;
    std::uint8_t expected;
  };
  // The background bits 0x70 stay, the low four bits of the colour become the foreground, and a
  // colour above 15 sets blink, 0x80. For 0x17 and 20 that gives 0x10 + 4 + 0x80 = 0x94; for 0x9F
  // and 15 the old blink is dropped, giving 0x1F.
  const Case cases[] = {{0x1F, 12, 0x1C}, {0x9F, 15, 0x1F}, {0x17, 20, 0x94}, {0x17, 14, 0x1E},
                        {0x17, 4, 0x14},  {0x07, 0, 0x00},  {0x70, 16, 0xF0}, {0x07, 255, 0x8F}};
  for (const Case& test : cases) {
    textAttribute = test.attribute;
    SetColor(test.color);
    EXPECT_EQ(textAttribute, test.expected)
        << std::hex << int(test.attribute) << " + " << std::dec << test.color;
  }
}

TEST_F(ConsoleTest, MonochromeKeepsTheAttributeFoundAtStart) {
  job.displayKind = 'M';
  job.colorDisplay = false;
  textAttribute = 0x07;
  SetColor(14);
  EXPECT_EQ(textAttribute, 0x07);
  WriteColored(14, "mono");
  EXPECT_EQ(At(1, 1), (Cell{'m', 0x07}));
  EXPECT_EQ(textAttribute, 0x07);
}

TEST_F(ConsoleTest, WriteColoredSetsTheColourThenWrites) {
  textAttribute = 0x10;
  WriteColored(11, "c");
  EXPECT_EQ(At(1, 1), (Cell{'c', 0x1B}));
  ExpectCursor(2, 1);
}

TEST_F(ConsoleTest, ColourOutsideAByteEndsTheRunWith201) {
  EXPECT_EXIT(SetColor(256), ::testing::ExitedWithCode(201), "");
  EXPECT_EXIT(WriteColored(-1, "x"), ::testing::ExitedWithCode(201), "");
  // The range check holds even where the colour itself would have no effect.
  job.colorDisplay = false;
  EXPECT_EXIT(SetColor(300), ::testing::ExitedWithCode(201), "");
}

// Sets or removes an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv gave.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(ConsoleTest, DisplayIsMonochromeWithoutColourSupport) {
  struct Case {
    std::optional<std::string> noColor;
    std::optional<std::string> term;
    char kind;
  };
  const Case cases[] = {
      {std::nullopt, "xterm-256color", 'C'}, {"", "xterm", 'C'},          {"1", "xterm", 'M'},
      {std::nullopt, std::nullopt, 'M'},     {std::nullopt, "dumb", 'M'}, {std::nullopt, "", 'M'},
  };
  for (const Case& test : cases) {
    ScopedVariable noColor("NO_COLOR", test.noColor);
    ScopedVariable term("TERM", test.term);
    // Starts from a value other than 0, so the check below proves that DetectDisplay resets it.
    job.cursorStyle = 1;
    DetectDisplay();
    EXPECT_EQ(job.displayKind, test.kind)
        << test.noColor.value_or("(unset)") << " " << test.term.value_or("(unset)");
    EXPECT_EQ(job.colorDisplay, test.kind == 'C');
    EXPECT_EQ(job.cursorStyle, 0);
  }
}

// A break raised while nothing is written waits for the next write.
TEST_F(ConsoleTest, BreakTakesEffectAtTheNextWriteOnly) {
  // The pattern's closing $ demands that standard error ends with "still running", so the text
  // after WriteText must never appear. The watch has to start before the raise, or SIGINT would
  // kill the child instead of giving exit code 255.
  EXPECT_EXIT(
      {
        StartBreakWatch();
        raise(SIGINT);
        MoveCursor(3, 3);
        ClearScreen();
        ClearToEndOfLine();
        SetColor(12);
        std::fprintf(stderr, "still running\n");
        WriteText("x");
        std::fprintf(stderr, "after the write\n");
      },
      ::testing::ExitedWithCode(255), "still running\n$");
}

// Without a controlling terminal, the screen's text goes to standard output
// when the console is released.
void RunWithoutATerminal(int output) {
  // A new session has no controlling terminal, even when the tests themselves were started from
  // one.
  setsid();
  dup2(output, STDOUT_FILENO);
  StartConsole();
  WriteText("\x03 heart   ");
  WriteLineEnd();
  WriteLineEnd();
  for (int line = 1; line <= 30; ++line) {
    WriteText("line ");
    WriteNumber(line);
    WriteLineEnd();
  }
  ReleaseConsole();
  std::exit(0);
}

TEST_F(ConsoleTest, WithoutATerminalTheScreenTextIsPrintedAtTheEnd) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EXIT(RunWithoutATerminal(pipeEnds[1]), ::testing::ExitedWithCode(0), "");
  // The parent's copy of the write end must be closed, or the read loop would never see the end of
  // the pipe. Reading only after the child has ended works because its 242 bytes fit in the pipe's
  // buffer.
  close(pipeEnds[1]);
  std::string printed;
  char buffer[4096];
  ssize_t count;
  while ((count = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
    printed.append(buffer, static_cast<std::size_t>(count));
  close(pipeEnds[0]);
  std::string expected = "\u2665 heart\n\n";
  for (int line = 1; line <= 30; ++line) expected += "line " + std::to_string(line) + "\n";
  EXPECT_EQ(printed, expected);
}

}  // namespace
