#include "console/terminal.h"

#include <langinfo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstring>
#include <string>

#include "dos/code_page.h"
#include "run/job_state.h"

namespace {

// A terminal that has not answered the position query by then has none.
constexpr std::chrono::milliseconds PositionAnswerWait{200};

struct Terminal {
  int descriptor = -1;
  termios found{};
  bool foundSettings = false;
  bool utf8 = false;
  int columns = 80;
  int rows = 25;
  std::string pending;
  // Where the terminal's cursor is, as far as it is known for sure.
  bool cursorKnown = false;
  int cursorColumn = 1;
  int cursorRow = 1;
  // The colour sequence the terminal last received; empty when unknown.
  std::string rendition;
};

Terminal terminal;

bool Attached() { return terminal.descriptor >= 0; }

void WriteAll(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(terminal.descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a terminal that has gone takes nothing more
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The PC's colour numbers run blue, green, red; the terminal's red, green, blue.
constexpr int TerminalColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Light grey on black is the attribute found at start, so it shows in the
// terminal's own colours. A monochrome display never gets a colour.
std::string RenditionFor(std::uint8_t attribute) {
  std::string rendition = "\x1b[0";
  if (job.displayKind != 'M') {
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    if (foreground != 7) {
      rendition += ';' + std::to_string((foreground < 8 ? 30 : 90) + TerminalColor[foreground & 7]);
    }
    if (background != 0) rendition += ';' + std::to_string(40 + TerminalColor[background]);
    if ((attribute & 0x80) != 0) rendition += ";5";
  }
  return rendition + "m";
}

void UseAttribute(std::uint8_t attribute) {
  std::string rendition = RenditionFor(attribute);
  if (rendition == terminal.rendition) return;
  terminal.pending += rendition;
  terminal.rendition = rendition;
}

void MoveTo(int column, int row) {
  if (terminal.cursorKnown && terminal.cursorColumn == column && terminal.cursorRow == row) return;
  terminal.pending += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
  terminal.cursorKnown = true;
  terminal.cursorColumn = column;
  terminal.cursorRow = row;
}

// Reads a number at position; false when there is none.
bool ReadNumber(std::string_view text, std::size_t& position, int& number) {
  std::size_t start = position;
  number = 0;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9' && number < 10000) {
    number = number * 10 + (text[position++] - '0');
  }
  return position > start;
}

// The answer to the cursor position report, ESC [ row ; column R, found in
// whatever the terminal has sent; keys typed before it are dropped.
bool ParsePositionAnswer(std::string_view received, int& column, int& row) {
  std::size_t start = received.rfind("\x1b[");
  if (start == std::string_view::npos) return false;
  std::size_t position = start + 2;
  if (!ReadNumber(received, position, row)) return false;
  if (position >= received.size() || received[position++] != ';') return false;
  if (!ReadNumber(received, position, column)) return false;
  return position < received.size() && received[position] == 'R';
}

// The answer is read without blocking: a Ctrl-C typed meanwhile makes the
// terminal drop input that poll already reported, and a blocking read would
// then wait for the next key.
bool ReadPositionAnswer(int& column, int& row) {
  const auto deadline = std::chrono::steady_clock::now() + PositionAnswerWait;
  std::string received;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{terminal.descriptor, POLLIN, 0};
    int result = poll(&ready, 1, static_cast<int>(left.count()));
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    char buffer[64];
    ssize_t count = read(terminal.descriptor, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(count));
    if (ParsePositionAnswer(received, column, row)) return true;
  }
}

bool AskCursorPosition(int& column, int& row) {
  WriteAll("\x1b[6n");
  int flags = fcntl(terminal.descriptor, F_GETFL);
  fcntl(terminal.descriptor, F_SETFL, flags | O_NONBLOCK);
  bool answered = ReadPositionAnswer(column, row);
  fcntl(terminal.descriptor, F_SETFL, flags);
  return answered;
}

void TakeScreenSize() {
  winsize size{};
  if (ioctl(terminal.descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
  terminal.columns = std::clamp<int>(size.ws_col, 1, 255);
  terminal.rows = std::clamp<int>(size.ws_row, 1, 255);
}

}  // namespace

void AttachTerminal(int descriptor, Screen& screen) {
  terminal = Terminal{};
  terminal.descriptor = descriptor;
  terminal.foundSettings = tcgetattr(descriptor, &terminal.found) == 0;
  if (terminal.foundSettings) {
    // Typed keys stay unseen; Ctrl-C still raises its signal.
    termios quiet = terminal.found;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(descriptor, TCSANOW, &quiet);
  }
  std::setlocale(LC_CTYPE, "");
  terminal.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  TakeScreenSize();
  ResetScreen(screen, terminal.columns, terminal.rows);

  int column = 0;
  int row = 0;
  if (AskCursorPosition(column, row) && column <= terminal.columns && row <= terminal.rows) {
    PlaceCursor(screen, column, row);
    terminal.cursorKnown = true;
    terminal.cursorColumn = column;
    terminal.cursorRow = row;
  } else {
    // Without a known position, a cleared screen is the one the model holds.
    UseAttribute(screen.attribute);
    terminal.pending += "\x1b[H\x1b[2J";
    terminal.cursorKnown = true;
  }
  SendToTerminal();
}

void DetachTerminal() {
  if (!Attached()) return;
  terminal.pending += "\x1b[0m\x1b[?25h";
  SendToTerminal();
  if (terminal.foundSettings) tcsetattr(terminal.descriptor, TCSANOW, &terminal.found);
  close(terminal.descriptor);
  terminal = Terminal{};
}

void DrawGlyph(std::uint8_t byte, std::uint8_t attribute, int column, int row) {
  if (!Attached()) return;
  MoveTo(column, row);
  UseAttribute(attribute);
  bool oneColumn = !terminal.utf8 || (byte >= 0x20 && byte < 0x7F);
  if (terminal.utf8) {
    terminal.pending += CodePage437Glyph(byte);
  } else {
    terminal.pending += CodePage437AsciiStandIn(byte);
  }
  // A terminal holds the cursor on the last column until the next glyph, and
  // may draw a symbol wider than one column: position anew after either.
  if (oneColumn && column < terminal.columns) {
    terminal.cursorColumn = column + 1;
  } else {
    terminal.cursorKnown = false;
  }
}

void DrawScroll(std::uint8_t attribute) {
  if (!Attached()) return;
  MoveTo(1, terminal.rows);
  UseAttribute(attribute);
  terminal.pending += '\n';
}

void DrawBell() {
  if (!Attached()) return;
  terminal.pending += '\a';
}

void DrawClearedScreen(std::uint8_t attribute) {
  if (!Attached()) return;
  UseAttribute(attribute);
  terminal.pending += "\x1b[H\x1b[2J";
  terminal.cursorKnown = true;
  terminal.cursorColumn = 1;
  terminal.cursorRow = 1;
}

void DrawClearedRowEnd(std::uint8_t attribute, int column, int row) {
  if (!Attached()) return;
  MoveTo(column, row);
  UseAttribute(attribute);
  terminal.pending += "\x1b[K";
}

void DrawCursor(int column, int row) {
  if (!Attached()) return;
  MoveTo(column, row);
}

void QueueControl(std::string_view sequence) {
  if (!Attached()) return;
  terminal.pending += sequence;
}

void SendToTerminal() {
  if (!Attached() || terminal.pending.empty()) return;
  WriteAll(terminal.pending);
  terminal.pending.clear();
}

void DiscardTypedKeys() {
  if (!Attached()) return;
  tcflush(terminal.descriptor, TCIFLUSH);
}
