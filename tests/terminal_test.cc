// SPDX-License-Identifier: MIT
#include "console/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_test_hooks.h"
#include "console/screen.h"
#include "dos/dos.h"
#include "dosview/code_page.h"
#include "runtime/end_run.h"
#include "runtime/io_result.h"
#include "runtime/job_state.h"
#include "support/run_binary.h"

namespace {

// The console on one end of a pseudo terminal; the test plays the terminal
// on the other.
class TerminalTest : public ::testing::Test {
 public:
  // The pair starts at 80 by 25, and the slave's settings are read before any console touches
  // them, so a test can later compare them with what ReleaseConsole leaves.
  void SetUp() override {
    exitChain = nullptr;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    tcgetattr(slave, &found);
    // Set before a console starts: the start decides by the locale whether glyphs go out as UTF-8
    // or as plain ASCII.
    setenv("LC_ALL", "C.UTF-8", 1);
  }
  // The console, the attribute, the environment and the C locale outlive the fixture, so each is
  // put back for the next test. The console leaves the pseudo terminal before both ends are
  // closed.
  void TearDown() override {
    StartDetachedConsole(80, 25);
    textAttribute = 0x07;
    unsetenv("LC_ALL");
    std::setlocale(LC_CTYPE, "C");
    close(master);
    close(slave);
  }

  // Starts with answer as the terminal's reply to the position query.
  void Start(const std::string& answer = "\x1b[1;1R") {
    // Typed before the console starts, because nothing else runs here that could answer the query
    // while the console waits for it.
    Type(answer);
    // The console gets a descriptor of its own; the fixture keeps slave for its marks and for
    // reading the settings.
    StartConsoleOnTerminal(dup(slave));
    // Drops what the start sent, so the next Output holds only what the test itself caused.
    Output();
  }
  void Type(const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
  }

  // Everything the console sent since the last call: read up to a mark that
  // goes out behind it.
  std::string Output() {
    // The mark goes through the same slave as the console's bytes, so once it arrives, everything
    // the console wrote earlier has arrived too.
    const std::string mark = "<mark>";
    EXPECT_EQ(write(slave, mark.data(), mark.size()), ssize_t(mark.size()));
    std::string received;
    while (received.find(mark) == std::string::npos) {
      pollfd ready{master, POLLIN, 0};
      // Ten seconds of silence end the wait, so a lost mark fails the test instead of hanging it.
      if (poll(&ready, 1, 10000) <= 0) break;
      char buffer[4096];
      ssize_t count = read(master, buffer, sizeof buffer);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
    }
    std::size_t end = received.find(mark);
    EXPECT_NE(end, std::string::npos) << "the terminal received no mark";
    // Without a mark, end is npos and the whole text received is returned.
    return received.substr(0, end);
  }

  int master = -1;
  int slave = -1;
  termios found{};
};

TEST_F(TerminalTest, TheScreenTakesTheTerminalsSizeAndCursorPosition) {
  struct Case {
    unsigned short columns, rows;
    std::string answer;
    int expectedColumns, expectedRows, column, row;
  };
  // The answer gives the row first: "\x1b[7;3R" is row 7, column 3. Keys typed before the answer
  // must not spoil it, and sizes above 255 are cut to 255, as 300 by 400 shows.
  const Case cases[] = {
      {100, 30, "\x1b[7;3R", 100, 30, 3, 7},
      {80, 25, "typed\x1b[4;9R", 80, 25, 9, 4},
      {300, 400, "\x1b[255;255R", 255, 255, 255, 255},
      {40, 50, "\x1b[50;40R", 40, 50, 40, 50},
  };
  for (const Case& test : cases) {
    winsize size{};
    size.ws_col = test.columns;
    size.ws_row = test.rows;
    // The size belongs to the pair, so setting it on the master is what the console finds on its
    // end when it starts.
    ioctl(master, TIOCSWINSZ, &size);
    Start(test.answer);
    const Screen& screen = ConsoleScreen();
    EXPECT_EQ(screen.columns, test.expectedColumns);
    EXPECT_EQ(screen.rows, test.expectedRows);
    EXPECT_EQ(CursorColumn(), test.column) << test.columns << "x" << test.rows;
    EXPECT_EQ(CursorRow(), test.row);
  }
}

TEST_F(TerminalTest, WithoutAnAnswerNothingIsClearedAndTheRunStartsOnTheBottomRow) {
  // Start would type an answer and drain the output that is compared here, so the console is
  // started directly.
  StartConsoleOnTerminal(dup(slave));
  const std::string output = Output();
  // A query for the background colour, one for the cursor position, then a move to row 25, column
  // 1. No clearing sequence may stand among them.
  EXPECT_EQ(output, "\x1b]11;?\x1b\\\x1b[6n\x1b[25;1H");
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 25);
}

TEST_F(TerminalTest, KeysAreNotEchoedAndTheTerminalComesBackAsItWas) {
  Start("\x1b[3;5R");
  termios during{};
  tcgetattr(slave, &during);
  // Without ICANON keys can be read before a line end. ISIG has to stay, or Control-C would arrive
  // as a plain key and raise no signal.
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u);

  ReleaseConsole();
  // A line end through the screen first, then normal colours and a cursor.
  EXPECT_EQ(Output(), "\x1b[4;1H\x1b[0m\x1b[?25h");
  // The start put the cursor on row 3, and the line end sent at the release moved it to row 4.
  EXPECT_EQ(CursorRow(), 4);
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(after.c_cflag, found.c_cflag);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  // Built with an explicit length, so zero bytes among the control characters are compared as
  // well.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(after.c_cc), NCCS),
            std::string(reinterpret_cast<char*>(found.c_cc), NCCS));
}

TEST_F(TerminalTest, CursorIsHiddenShapedAndShownAgain) {
  Start();
  HideCursor();
  EXPECT_EQ(Output(), "\x1b[?25l");
  // Setting a shape also shows the cursor again, with the shape sent first.
  SetCursorShape(0);
  EXPECT_EQ(Output(), "\x1b[0 q\x1b[?25h");
  SetCursorShape(1);
  EXPECT_EQ(Output(), "\x1b[1 q\x1b[?25h");
}

// The start attribute is the terminal's own colours; the rest are the PC's
// colours, whose order of blue and red is the reverse of the terminal's.
TEST_F(TerminalTest, AttributesAreSentAsRenditions) {
  Start();
  // The low four bits are the foreground, the next three the background, the top bit is blink.
  // 0x1F is white on blue, 97 and 44; 0x17 has the default foreground 7, so only 44 is sent; 0x8C
  // is light red, 91, with blink, 5. Each rendition begins with 0, which clears what the one
  // before had set.
  const std::pair<std::uint8_t, std::string> cases[] = {
      {0x07, "\x1b[0m"},       {0x01, "\x1b[0;34m"},    {0x04, "\x1b[0;31m"},
      {0x06, "\x1b[0;33m"},    {0x00, "\x1b[0;30m"},    {0x0D, "\x1b[0;95m"},
      {0x0E, "\x1b[0;93m"},    {0x1F, "\x1b[0;97;44m"}, {0x17, "\x1b[0;44m"},
      {0x60, "\x1b[0;30;43m"}, {0x8C, "\x1b[0;91;5m"},  {0x0B, "\x1b[0;96m"},
  };
  for (const auto& [attribute, rendition] : cases) {
    textAttribute = attribute;
    WriteText("A");
    EXPECT_EQ(Output(), rendition + "A") << std::hex << int(attribute);
  }
}

TEST_F(TerminalTest, MonochromeNeverSendsAColour) {
  Start();
  SetTerminalColors(false);
  std::string output;
  for (std::uint8_t attribute : {0x1E, 0x9C, 0x07, 0x70}) {
    textAttribute = attribute;
    WriteText("mono");
    ClearToEndOfLine();
    WriteLineEnd();
  }
  ClearScreen();
  output = Output();
  int renditions = 0;
  // Skips the digits and semicolons after each escape to reach the final byte. Only m makes a
  // rendition; cursor moves and clearing sequences are passed over.
  for (std::size_t start = output.find("\x1b["); start != std::string::npos;
       start = output.find("\x1b[", start + 1)) {
    std::size_t end = output.find_first_not_of("0123456789;", start + 2);
    if (end == std::string::npos || output[end] != 'm') continue;
    EXPECT_EQ(output.substr(start, end + 1 - start), "\x1b[0m");
    ++renditions;
  }
  // In monochrome the four attributes all come out as the same rendition, which is sent once and
  // not repeated.
  EXPECT_EQ(renditions, 1);
}

TEST_F(TerminalTest, GlyphsAreUnicodeOnlyInAUtf8Locale) {
  // In code page 437 these are a heart, a vertical line, a horizontal line, a corner and an e with
  // an acute accent.
  const std::string bytes = "\x03\xB3\xC4\xDA\x82";
  Start();
  WriteText(bytes);
  EXPECT_NE(Output().find("\xE2\x99\xA5"), std::string::npos);  // the heart
  // Changed before the second Start, since a running console keeps the choice made at its start.
  setenv("LC_ALL", "C", 1);
  Start();
  WriteText(bytes);
  std::string output = Output();
  std::string shown;
  for (char byte : output) {
    // Keeps only the five expected replacements, so escape sequences in the output do not disturb
    // the comparison.
    if (byte == '*' || byte == '|' || byte == '-' || byte == '+' || byte == 'e') shown += byte;
  }
  EXPECT_EQ(shown, "*|-+e");
  for (char byte : output) EXPECT_EQ(static_cast<unsigned char>(byte) & 0x80, 0);
}

// Keys typed ahead are in the terminal's queue when the break comes.
void BreakDuringAWrite(TerminalTest& test) {
  StartBreakWatch();
  test.Start("\x1b[2;1R");
  test.Type("typed ahead");
  pollfd keys{test.slave, POLLIN, 0};
  // Waits until the keys can be read on the console's end, so the break surely finds them in the
  // queue. They have no line end, so this relies on the console having turned ICANON off.
  poll(&keys, 1, -1);
  // The handler has run by the time raise returns; the run then ends in the write that follows,
  // after its text is shown.
  raise(SIGINT);
  WriteText("x");
}

TEST_F(TerminalTest, BreakShowsTheTextThenControlCAndDropsTypedKeys) {
  // The break ends a child process, while its output still reaches the master held here.
  EXPECT_EXIT(BreakDuringAWrite(*this), ::testing::ExitedWithCode(255), "");
  EXPECT_NE(Output().find("x^C"), std::string::npos);
  // Without line editing, whatever is left in the queue can be read.
  termios direct = found;
  // The typed keys have no line end, so with line editing on, poll would report nothing even if
  // they were still there.
  direct.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  tcsetattr(slave, TCSANOW, &direct);
  pollfd keys{slave, POLLIN, 0};
  EXPECT_EQ(poll(&keys, 1, 0), 0) << "typed keys were left";
}

void WriteWithAResultPending(TerminalTest& test) {
  test.Start();
  // The write that follows finds the result pending and ends the run with it as the exit code.
  SetIoResult(5);
  WriteText("hidden");
}

TEST_F(TerminalTest, PendingIoResultShowsNothingAndEndsTheRun) {
  EXPECT_EXIT(WriteWithAResultPending(*this), ::testing::ExitedWithCode(5), "");
  const std::string output = Output();
  EXPECT_EQ(output.find("hidden"), std::string::npos);
  EXPECT_NE(output.find("\x1b[?25h"), std::string::npos);
}

// --- The same drawing in a real terminal emulator -------------------------

struct ShownCell {
  std::string glyph;
  std::uint8_t attribute;
};

// The cells of captured rows with their colours, as PC attributes.
std::vector<std::vector<ShownCell>> ParseCapture(const std::string& capture) {
  // Indexed by the terminal's colour number: 34 is blue, index 4, and gives PC colour 1; 31 is red
  // and gives 4.
  constexpr int PcColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  std::vector<std::vector<ShownCell>> rows(1);
  // The colours are kept across line ends, so a row that begins without a rendition goes on with
  // those of the row before.
  int foreground = 7;
  int background = 0;
  bool blink = false;
  for (std::size_t position = 0; position < capture.size();) {
    char byte = capture[position];
    if (byte == '\n') {
      rows.emplace_back();
      ++position;
    } else if (byte == '\x1b' && capture.compare(position, 2, "\x1b[") == 0) {
      std::size_t end = capture.find('m', position);
      std::string parameters = capture.substr(position + 2, end - position - 2);
      position = end + 1;
      std::size_t start = 0;
      // The bound is inclusive so that an empty parameter list still makes one pass, in which atoi
      // gives 0, a reset. For "0;97;44" the passes reset, set foreground 15 and set background 1,
      // which makes 0x1F.
      while (start <= parameters.size()) {
        std::size_t semicolon = parameters.find(';', start);
        if (semicolon == std::string::npos) semicolon = parameters.size();
        int code = std::atoi(parameters.substr(start, semicolon - start).c_str());
        start = semicolon + 1;
        if (code == 0) foreground = 7, background = 0, blink = false;
        if (code == 5) blink = true;
        if (code == 39) foreground = 7;
        if (code == 49) background = 0;
        if (code >= 30 && code <= 37) foreground = PcColor[code - 30];
        if (code >= 90 && code <= 97) foreground = 8 + PcColor[code - 90];
        if (code >= 40 && code <= 47) background = PcColor[code - 40];
      }
    } else {
      std::size_t length = 1;
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so a glyph of several bytes fills
      // one cell.
      while (position + length < capture.size() && (capture[position + length] & 0xC0) == 0x80)
        ++length;
      rows.back().push_back(
          {capture.substr(position, length),
           static_cast<std::uint8_t>(foreground | background << 4 | (blink ? 0x80 : 0))});
      position += length;
    }
  }
  return rows;
}

TEST(TerminalDrawing, ATerminalEmulatorShowsTheScreenModel) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
  TemporaryDirectory directory;
  const std::string modelFile = directory / "model";
  // A socket in the temporary directory gives the test a server of its own, apart from one the
  // user may be running.
  const std::string tmux = "env LC_ALL=C.UTF-8 tmux -S " + (directory / "tmux") + " ";
  const std::string scenario = DRAW_SCENARIO_BINARY " " + modelFile + " >/dev/null 2>&1";
  ShellOutput(tmux + "-f /dev/null new-session -d -x 80 -y 25 -s draw '" + scenario + "'");
  // Holds the capture back until the drawing is announced, for at most a minute.
  ShellOutput("timeout 60 " + tmux + "wait-for drawn");
  const std::string capture = ShellOutput(tmux + "capture-pane -p -e -t draw");
  const std::string cursor =
      ShellOutput(tmux + "display-message -p -t draw '#{cursor_x} #{cursor_y} #{cursor_flag}'");
  // Signalled only after both the cells and the cursor have been read, so the picture cannot
  // change between the two.
  ShellOutput(tmux + "wait-for -S captured");
  ShellOutput(tmux + "kill-server 2>/dev/null");

  const std::string model = ReadFile(modelFile);
  // Two bytes for each of the 2000 cells, character then attribute, and two for the cursor's
  // column and row: 4002 in all.
  ASSERT_EQ(model.size(), 80u * 25 * 2 + 2);
  auto rows = ParseCapture(capture);
  ASSERT_GE(rows.size(), 25u);
  for (int row = 0; row < 25; ++row) {
    const auto& shown = rows[row];
    for (int column = 0; column < 80; ++column) {
      const std::size_t offset = (static_cast<std::size_t>(row) * 80 + column) * 2;
      const auto character = static_cast<std::uint8_t>(model[offset]);
      const auto attribute = static_cast<std::uint8_t>(model[offset + 1]);
      const std::string glyph(CodePage437Glyph(character));
      if (static_cast<std::size_t>(column) >= shown.size()) {
        // A capture leaves out the blanks at the end of a row.
        EXPECT_EQ(glyph, " ") << "row " << row + 1 << " column " << column + 1;
        continue;
      }
      EXPECT_EQ(shown[column].glyph, glyph) << "row " << row + 1 << " column " << column + 1;
      // A blank shows only its background, so 0x1F and 0x17 count as equal there; for other glyphs
      // the whole attribute must match.
      const std::uint8_t visible = glyph == " " ? 0x70 : 0xFF;
      EXPECT_EQ(shown[column].attribute & visible, attribute & visible)
          << "row " << row + 1 << " column " << column + 1;
    }
  }
  // The model counts the cursor from 1 and tmux from 0. The last 0 is the cursor flag: the cursor
  // must be hidden.
  const std::string expectedCursor =
      std::to_string(static_cast<unsigned char>(model[model.size() - 2]) - 1) + " " +
      std::to_string(static_cast<unsigned char>(model[model.size() - 1]) - 1) + " 0\n";
  EXPECT_EQ(cursor, expectedCursor);
}

}  // namespace
