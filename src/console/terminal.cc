#include "console/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cstring>
#include <string>

#include "dos/break_watch.h"
#include "dos/view/code_page.h"

namespace {

// Long enough for a slow link; the answer ends the wait as soon as it comes.
constexpr std::chrono::milliseconds AnswerWait{2000};

// The queries whose answers tell where the cursor is and how light the
// background is. The position answer comes last, since a terminal answers
// in order, and one that does not know the colour query ignores it.
constexpr std::string_view BackgroundQuery = "\x1b]11;?\x1b\\";
constexpr std::string_view PositionQuery = "\x1b[6n";

struct Terminal {
  int descriptor = -1;
  termios found{};
  termios quiet{};
  bool foundSettings = false;
  bool utf8 = false;
  bool colored = true;
  bool lightBackground = false;
  int columns = 80;
  int rows = 25;
  std::string pending;
  // Where the terminal's cursor is, as far as it is known for sure.
  bool cursorKnown = false;
  int cursorColumn = 1;
  int cursorRow = 1;
  bool cursorHidden = false;
  // The colour sequence the terminal last received; empty when unknown.
  std::string rendition;
  // The model drawn on the terminal, redrawn whole when the terminal was
  // away (stopped, in the background), resized, or scrolled at another size.
  const Screen* model = nullptr;
  bool away = false;
  bool redrawNeeded = false;
  // A query sent whose answer has not come yet: it must not reach the shell.
  bool answerOutstanding = false;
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
// terminal's own colours. On a light background the PC colours keep the
// PC's black behind them, where yellow and white stay readable; cleared
// cells keep the terminal's background. A monochrome display never gets a colour.
std::string RenditionFor(std::uint8_t attribute, bool blank) {
  std::string rendition = "\x1b[0";
  if (terminal.colored) {
    int foreground = attribute & 0x0F;
    int background = (attribute >> 4) & 0x07;
    if (foreground != 7) {
      rendition += ';' + std::to_string((foreground < 8 ? 30 : 90) + TerminalColor[foreground & 7]);
    }
    if (background != 0) {
      rendition += ';' + std::to_string(40 + TerminalColor[background]);
    } else if (terminal.lightBackground && foreground != 7 && !blank) {
      rendition += ";40";
    }
    if ((attribute & 0x80) != 0) rendition += ";5";
  }
  return rendition + "m";
}

void UseAttribute(std::uint8_t attribute, bool blank = false) {
  std::string rendition = RenditionFor(attribute, blank);
  if (rendition == terminal.rendition) return;
  terminal.pending += rendition;
  terminal.rendition = rendition;
}

bool OnTerminal(int column, int row) {
  return column >= 1 && column <= terminal.columns && row >= 1 && row <= terminal.rows;
}

void MoveTo(int column, int row) {
  if (terminal.cursorKnown && terminal.cursorColumn == column && terminal.cursorRow == row) return;
  if (!OnTerminal(column, row)) {
    terminal.cursorKnown = false;
    return;
  }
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

// The length of the position answer, ESC [ row ; column R, at start; 0 when
// there is none there.
std::size_t PositionAnswerAt(std::string_view text, std::size_t start, int& column, int& row) {
  if (text.compare(start, 2, "\x1b[") != 0) return 0;
  std::size_t position = start + 2;
  if (!ReadNumber(text, position, row)) return 0;
  if (position >= text.size() || text[position++] != ';') return 0;
  if (!ReadNumber(text, position, column)) return 0;
  if (position >= text.size() || text[position] != 'R') return 0;
  return position + 1 - start;
}

// The length of the background answer, ESC ] 11 ; colour ended by BEL or
// ESC \, at start; 0 when there is none there.
std::size_t BackgroundAnswerAt(std::string_view text, std::size_t start, std::string& color) {
  if (text.compare(start, 5, "\x1b]11;") != 0) return 0;
  std::size_t end = text.find_first_of("\a\x1b", start + 5);
  if (end == std::string_view::npos) return 0;
  std::size_t length = end + 1 - start;
  if (text[end] == '\x1b') {
    if (text.compare(end, 2, "\x1b\\") != 0) return 0;
    ++length;
  }
  color = std::string(text.substr(start + 5, end - start - 5));
  return length;
}

// What the terminal sent, taken apart into its answers and the keys that
// were typed around them.
struct Answers {
  int positions = 0;  // the last one's column and row
  int column = 0;
  int row = 0;
  std::string background;
  std::string keys;
};

Answers SortReceived(std::string_view received) {
  Answers answers;
  for (std::size_t position = 0; position < received.size();) {
    int column = 0;
    int row = 0;
    std::string color;
    if (std::size_t length = PositionAnswerAt(received, position, column, row); length > 0) {
      ++answers.positions;
      answers.column = column;
      answers.row = row;
      position += length;
    } else if (std::size_t colorLength = BackgroundAnswerAt(received, position, color); colorLength > 0) {
      answers.background = color;
      position += colorLength;
    } else {
      answers.keys += received[position++];
    }
  }
  return answers;
}

// A colour answer rgb:R/G/B, each one to four hex digits, whose lightness
// is above the middle.
bool IsLightColor(std::string_view color) {
  if (!color.starts_with("rgb:")) return false;
  color.remove_prefix(4);
  double channels[3];
  for (double& channel : channels) {
    std::size_t end = color.find('/');
    std::string_view digits = color.substr(0, end);
    if (digits.empty() || digits.size() > 4) return false;
    unsigned value = 0;
    auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || last != digits.data() + digits.size()) return false;
    channel = value / double((1u << (4 * digits.size())) - 1);
    color.remove_prefix(end == std::string_view::npos ? color.size() : end + 1);
  }
  return 0.299 * channels[0] + 0.587 * channels[1] + 0.114 * channels[2] > 0.5;
}

// Keys that had to be read with an answer go back into the terminal's input
// for the shell, unseen, as a PC keyboard buffer keeps them for the next
// program. Where the system refuses that, they are lost.
void GiveBackKeys(std::string_view keys) {
  for (char key : keys) {
    if (ioctl(terminal.descriptor, TIOCSTI, &key) != 0) return;
  }
}

// Reads what the terminal sends, without blocking, until that many position
// answers have come or the wait is over: a Ctrl-C typed meanwhile makes the
// terminal drop input that poll already reported, and a blocking read would
// then wait for the next key.
std::string ReadUntilPositionAnswers(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + AnswerWait;
  int flags = fcntl(terminal.descriptor, F_GETFL);
  fcntl(terminal.descriptor, F_SETFL, flags | O_NONBLOCK);
  std::string received;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{terminal.descriptor, POLLIN, 0};
    int result = poll(&ready, 1, static_cast<int>(left.count()));
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) break;
    char buffer[64];
    ssize_t count = read(terminal.descriptor, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (count <= 0) break;
    received.append(buffer, static_cast<std::size_t>(count));
    if (received.find('R') != std::string::npos && SortReceived(received).positions >= expected) break;
  }
  fcntl(terminal.descriptor, F_SETFL, flags);
  return received;
}

// Sends the queries and takes the answers apart, a late answer to an earlier
// query among them; the keys read with them are given back at once.
Answers AskTerminal(std::string_view queries) {
  WriteAll(queries);
  const int expected = terminal.answerOutstanding ? 2 : 1;
  Answers answers = SortReceived(ReadUntilPositionAnswers(expected));
  terminal.answerOutstanding = answers.positions < expected;
  GiveBackKeys(answers.keys);
  return answers;
}

void TakeScreenSize() {
  winsize size{};
  if (ioctl(terminal.descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
  terminal.columns = std::clamp<int>(size.ws_col, 1, 255);
  terminal.rows = std::clamp<int>(size.ws_row, 1, 255);
}

// Not the terminal's foreground job: it must neither be drawn on nor have
// its mode changed. A descriptor that is no controlling terminal has no jobs.
bool InBackground(int descriptor) {
  pid_t foreground = tcgetpgrp(descriptor);
  return foreground >= 0 && foreground != getpgrp();
}

void TakeTerminalMode() {
  if (terminal.foundSettings) tcsetattr(terminal.descriptor, TCSANOW, &terminal.quiet);
}

void GiveBackTerminalMode() {
  if (terminal.foundSettings) tcsetattr(terminal.descriptor, TCSANOW, &terminal.found);
}

// The whole model anew, its top-left part when the terminal is smaller.
void Redraw() {
  const Screen& screen = *terminal.model;
  terminal.pending.clear();
  terminal.rendition.clear();
  TakeScreenSize();
  UseAttribute(0x07);
  terminal.pending += "\x1b[H\x1b[2J";
  terminal.cursorKnown = true;
  terminal.cursorColumn = 1;
  terminal.cursorRow = 1;
  const Cell cleared;
  for (int row = 1; row <= std::min(screen.rows, terminal.rows); ++row) {
    for (int column = 1; column <= std::min(screen.columns, terminal.columns); ++column) {
      const Cell& cell = CellAt(screen, column, row);
      if (cell == cleared) continue;
      DrawGlyph(cell.character, cell.attribute, column, row);
    }
  }
  DrawCursor(screen.cursorColumn, screen.cursorRow);
  if (terminal.cursorHidden) terminal.pending += "\x1b[?25l";
  terminal.redrawNeeded = false;
}

// The terminal as the end of a run leaves it: normal colours, a visible
// cursor on the row below the model's, its own mode.
void GiveBackTerminal() {
  DrawCursor(terminal.model->cursorColumn, terminal.model->cursorRow);
  terminal.pending += "\x1b[0m\x1b[?25h\r\n";
  WriteAll(terminal.pending);
  terminal.pending.clear();
  GiveBackTerminalMode();
}

// Ctrl-Z, SIGCONT and SIGWINCH take effect here, at the next drawing: the
// terminal is given back before the run stops, taken again when the run is
// in the foreground once more, and the model redrawn on it.
void FollowTerminalSignals() {
  if (TakeStopFlag()) {
    if (!terminal.away) GiveBackTerminal();
    terminal.away = true;
    StopProcess();
  }
  // Whoever had the terminal while the run was stopped may have changed its
  // mode and screen: it is taken anew.
  if (TakeContinueFlag()) terminal.away = true;
  if (TakeResizeFlag()) terminal.redrawNeeded = true;
  if (InBackground(terminal.descriptor)) {
    terminal.away = true;
    terminal.pending.clear();
    return;
  }
  if (terminal.away) {
    TakeTerminalMode();
    terminal.away = false;
    terminal.redrawNeeded = true;
  }
  if (terminal.redrawNeeded) Redraw();
}

}  // namespace

bool TerminalInForeground(int descriptor) { return !InBackground(descriptor); }

void AttachTerminal(int descriptor, Screen& screen) {
  terminal = Terminal{};
  terminal.descriptor = descriptor;
  terminal.model = &screen;
  terminal.foundSettings = tcgetattr(descriptor, &terminal.found) == 0;
  SetStopRoutine(SendToTerminal);
  if (terminal.foundSettings) {
    // Typed keys stay unseen; Ctrl-C still raises its signal.
    terminal.quiet = terminal.found;
    terminal.quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    terminal.quiet.c_cc[VMIN] = 1;
    terminal.quiet.c_cc[VTIME] = 0;
    TakeTerminalMode();
  }
  std::setlocale(LC_CTYPE, "");
  terminal.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  TakeScreenSize();
  ResetScreen(screen, terminal.columns, terminal.rows);

  std::string queries = std::string(BackgroundQuery) + std::string(PositionQuery);
  Answers answers = AskTerminal(queries);
  terminal.lightBackground = IsLightColor(answers.background);
  if (answers.positions > 0 && answers.column <= terminal.columns && answers.row <= terminal.rows) {
    PlaceCursor(screen, answers.column, answers.row);
    terminal.cursorKnown = true;
    terminal.cursorColumn = answers.column;
    terminal.cursorRow = answers.row;
  } else {
    // Without a known position the run starts on the bottom row, below
    // whatever the terminal shows, which then scrolls up as the model does.
    PlaceCursor(screen, 1, terminal.rows);
    MoveTo(1, terminal.rows);
  }
  SendToTerminal();
}

void DetachTerminal() {
  if (!Attached()) return;
  terminal.pending += "\x1b[0m\x1b[?25h";
  SendToTerminal();
  if (!terminal.away) {
    // A late answer arrives before the answer to a query sent now.
    if (terminal.answerOutstanding) AskTerminal(PositionQuery);
    GiveBackTerminalMode();
  }
  close(terminal.descriptor);
  terminal = Terminal{};
}

void SetTerminalColors(bool colored) { terminal.colored = colored; }

void DrawGlyph(std::uint8_t byte, std::uint8_t attribute, int column, int row) {
  if (!Attached() || !OnTerminal(column, row)) return;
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

// A terminal of another size than the model scrolls other rows than it.
void DrawScroll(std::uint8_t attribute) {
  if (!Attached()) return;
  if (terminal.columns != terminal.model->columns || terminal.rows != terminal.model->rows) {
    terminal.redrawNeeded = true;
    return;
  }
  MoveTo(1, terminal.rows);
  UseAttribute(attribute, true);
  terminal.pending += '\n';
}

void DrawBell() {
  if (!Attached()) return;
  terminal.pending += '\a';
}

void DrawClearedScreen(std::uint8_t attribute) {
  if (!Attached()) return;
  UseAttribute(attribute, true);
  terminal.pending += "\x1b[H\x1b[2J";
  terminal.cursorKnown = true;
  terminal.cursorColumn = 1;
  terminal.cursorRow = 1;
}

void DrawClearedRowEnd(std::uint8_t attribute, int column, int row) {
  if (!Attached() || !OnTerminal(column, row)) return;
  MoveTo(column, row);
  UseAttribute(attribute, true);
  terminal.pending += "\x1b[K";
}

void DrawCursor(int column, int row) {
  if (!Attached()) return;
  MoveTo(column, row);
}

void DrawCursorShown(bool shown, std::string_view shape) {
  if (!Attached()) return;
  terminal.cursorHidden = !shown;
  terminal.pending += shape;
  terminal.pending += shown ? "\x1b[?25h" : "\x1b[?25l";
}

void SendToTerminal() {
  if (!Attached()) {
    // Nothing to give back, but Ctrl-Z still stops the run.
    if (TakeStopFlag()) StopProcess();
    return;
  }
  FollowTerminalSignals();
  if (terminal.away || terminal.pending.empty()) return;
  WriteAll(terminal.pending);
  terminal.pending.clear();
}

// A background job must not touch the terminal's input either.
void DiscardTypedKeys() {
  if (!Attached() || terminal.away) return;
  tcflush(terminal.descriptor, TCIFLUSH);
}
