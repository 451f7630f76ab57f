// SPDX-License-Identifier: MIT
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
#include "dosview/code_page.h"
#include "dosview/full_io.h"

namespace {

// A terminal that answers at all answers a local query well within the
// first wait; over a slow link the run starts drawing without the answer and
// takes it when it comes. All the waits of a run together never pass the
// second bound, so that one that never answers costs no more.
constexpr std::chrono::milliseconds FirstAnswerWait{100};
constexpr std::chrono::milliseconds AnswerWaitInAll{180};

// The model has at least the rows of a PC screen; a shorter terminal shows
// part of it.
constexpr int LeastModelRows = 25;

// The queries whose answers tell where the cursor is and how light the
// background is. The position answer comes last, since a terminal answers
// in order, and one that does not know the colour query ignores it.
constexpr std::string_view BackgroundQuery = "\x1b]11;?\x1b\\";
constexpr std::string_view PositionQuery = "\x1b[6n";

struct Terminal {
  int descriptor = -1;
  // The mode bits this run switched off, and the reading settings it found;
  // only these go back, so that a run started while another had the
  // terminal quiet does not take that run's mode for the one to restore.
  tcflag_t quietened = 0;
  cc_t foundMinimum = 1;
  cc_t foundTime = 0;
  bool utf8 = false;
  bool colored = true;
  bool lightBackground = false;
  int columns = 80;
  int rows = 25;
  // The part of the model shown: terminal row = model row - rowOffset, and
  // the same for columns.
  int rowOffset = 0;
  int columnOffset = 0;
  // Rows the view moved down since the last redraw: the terminal scrolls as
  // many, so that what stood above goes to its history as in any scroll.
  int viewScrolled = 0;
  // Rows the terminal itself scrolled for the model since the run began.
  long scrollsSent = 0;
  std::string pending;
  // Where the terminal's cursor is, as far as it is known for sure.
  bool cursorKnown = false;
  int cursorColumn = 1;
  int cursorRow = 1;
  bool cursorHidden = false;
  // The colour sequence the terminal last received; empty when unknown.
  std::string rendition;
  // The model drawn on the terminal, its rows drawn anew when the terminal
  // was away (stopped, in the background) or resized, or the view moved.
  Screen* model = nullptr;
  bool away = false;
  // The terminal took no more output (it hung up): the run goes on unseen.
  bool lost = false;
  bool redrawNeeded = false;
  // The start query's answer has not come yet: it must not reach the shell,
  // so the input is read until it comes, keys included, which are kept.
  bool answerOutstanding = false;
  std::string input;
  // Where the run began, once known or of no more use (after a clear), and
  // whether it has begun drawing.
  bool placed = false;
  bool drawing = false;
  std::chrono::milliseconds waitLeft = AnswerWaitInAll;
};

Terminal terminal;

bool Attached() {
  return terminal.descriptor >= 0;
}

void WriteAll(std::string_view bytes) {
  // A terminal that has gone takes nothing more.
  if (!terminal.lost && WriteFully(terminal.descriptor, bytes.data(), bytes.size()) != 0) {
    terminal.lost = true;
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

// Whether a model cell is in view.
bool OnTerminal(int column, int row) {
  column -= terminal.columnOffset;
  row -= terminal.rowOffset;
  return column >= 1 && column <= terminal.columns && row >= 1 && row <= terminal.rows;
}

// In the terminal's own rows and columns.
void MoveToOnTerminal(int column, int row) {
  if (terminal.cursorKnown && terminal.cursorColumn == column && terminal.cursorRow == row) return;
  terminal.pending += "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
  terminal.cursorKnown = true;
  terminal.cursorColumn = column;
  terminal.cursorRow = row;
}

// To a model cell.
void MoveTo(int column, int row) {
  if (!OnTerminal(column, row)) {
    terminal.cursorKnown = false;
    return;
  }
  MoveToOnTerminal(column - terminal.columnOffset, row - terminal.rowOffset);
}

// Reads a number at position; false when there is none.
bool ReadNumber(std::string_view text, std::size_t& position, int& number) {
  std::size_t start = position;
  number = 0;
  while (position < text.size() && text[position] >= '0' && text[position] <= '9' &&
         number < 10000) {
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
    } else if (std::size_t colorLength = BackgroundAnswerAt(received, position, color);
               colorLength > 0) {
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

// Reads what the terminal sends, without blocking, until the position answer
// is in or the wait is over; a signal other than a resize ends the wait too,
// so that Ctrl-C takes effect at once. A blocking read could wait for ever:
// a Ctrl-C makes the terminal drop input that poll already reported.
void ReadTowardsTheAnswer(std::chrono::milliseconds longest) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::min(longest, terminal.waitLeft);
  int flags = fcntl(terminal.descriptor, F_GETFL);
  fcntl(terminal.descriptor, F_SETFL, flags | O_NONBLOCK);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{terminal.descriptor, POLLIN, 0};
    const int result = poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0)));
    if (result < 0 && errno == EINTR && TakeResizeFlag()) {
      terminal.redrawNeeded = true;
      continue;
    }
    if (result <= 0) break;
    char buffer[64];
    ssize_t count = read(terminal.descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EAGAIN) continue;
    if (count <= 0) break;
    terminal.input.append(buffer, static_cast<std::size_t>(count));
    if (terminal.input.find('R') != std::string::npos && SortReceived(terminal.input).positions > 0)
      break;
  }
  fcntl(terminal.descriptor, F_SETFL, flags);
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  terminal.waitLeft = std::max(terminal.waitLeft - spent, std::chrono::milliseconds(0));
}

void TakeScreenSize() {
  winsize size{};
  if (ioctl(terminal.descriptor, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
    return;
  terminal.columns = std::clamp<int>(size.ws_col, 1, 255);
  terminal.rows = std::clamp<int>(size.ws_row, 1, 255);
}

// Not the terminal's foreground job: it must neither be drawn on nor have
// its mode changed. A descriptor that is no controlling terminal has no jobs.
bool InBackground(int descriptor) {
  pid_t foreground = tcgetpgrp(descriptor);
  return foreground >= 0 && foreground != getpgrp();
}

// Typed keys stay unseen; Ctrl-C still raises its signal. Whatever another
// program switched back on meanwhile is switched off again.
void TakeTerminalMode() {
  termios mode{};
  if (tcgetattr(terminal.descriptor, &mode) != 0) return;
  const tcflag_t switchedOn = mode.c_lflag & (ECHO | ICANON);
  if (switchedOn == 0) return;
  if (terminal.quietened == 0) {
    terminal.foundMinimum = mode.c_cc[VMIN];
    terminal.foundTime = mode.c_cc[VTIME];
  }
  terminal.quietened |= switchedOn;
  mode.c_lflag &= ~switchedOn;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  tcsetattr(terminal.descriptor, TCSANOW, &mode);
}

void GiveBackTerminalMode() {
  termios mode{};
  if (terminal.quietened == 0 || tcgetattr(terminal.descriptor, &mode) != 0) return;
  mode.c_lflag |= terminal.quietened;
  mode.c_cc[VMIN] = terminal.foundMinimum;
  mode.c_cc[VTIME] = terminal.foundTime;
  tcsetattr(terminal.descriptor, TCSANOW, &mode);
  terminal.quietened = 0;
}

// Keeps the model's cursor in view, moving the view as little as it can; a
// resized terminal also shows as much of the model as it holds.
void FitView(bool resized) {
  const Screen& screen = *terminal.model;
  const int rowOffset = std::clamp(
      terminal.rowOffset, std::max(0, screen.cursorRow - terminal.rows), screen.cursorRow - 1);
  const int columnOffset =
      std::clamp(terminal.columnOffset, std::max(0, screen.cursorColumn - terminal.columns),
                 screen.cursorColumn - 1);
  const int before = terminal.rowOffset;
  if (rowOffset != terminal.rowOffset || columnOffset != terminal.columnOffset)
    terminal.redrawNeeded = true;
  terminal.rowOffset = rowOffset;
  terminal.columnOffset = columnOffset;
  if (resized) {
    terminal.rowOffset = std::min(terminal.rowOffset, std::max(0, screen.rows - terminal.rows));
    terminal.columnOffset =
        std::min(terminal.columnOffset, std::max(0, screen.columns - terminal.columns));
  }
  terminal.viewScrolled += std::max(0, terminal.rowOffset - before);
}

// The run's rows anew, from the row where it began, each cleared first, so
// that what stands above them (the shell's history) is left alone.
void Redraw() {
  const Screen& screen = *terminal.model;
  terminal.pending.clear();
  terminal.rendition.clear();
  const int columns = terminal.columns;
  const int rows = terminal.rows;
  TakeScreenSize();
  FitView(columns != terminal.columns || rows != terminal.rows);
  UseAttribute(0x07);
  if (terminal.viewScrolled > 0) {
    terminal.cursorKnown = false;
    MoveToOnTerminal(1, terminal.rows);
    terminal.pending.append(
        static_cast<std::size_t>(std::min(terminal.viewScrolled, terminal.rows)), '\n');
    terminal.scrollsSent += terminal.viewScrolled;
    terminal.viewScrolled = 0;
  }
  terminal.cursorKnown = false;
  const Cell cleared;
  // Rows below the model's are the run's only where it drew before it moved
  // what it drew up.
  const int last = terminal.rowOffset > 0 ? terminal.rows : std::min(terminal.rows, screen.rows);
  for (int row = std::max(1, screen.topRow - terminal.rowOffset); row <= last; ++row) {
    MoveToOnTerminal(1, row);
    UseAttribute(0x07);
    terminal.pending += "\x1b[K";
    const int modelRow = row + terminal.rowOffset;
    if (modelRow > screen.rows) continue;
    for (int column = 1 + terminal.columnOffset;
         column <= std::min(screen.columns, terminal.columns + terminal.columnOffset); ++column) {
      const Cell& cell = CellAt(screen, column, modelRow);
      if (cell == cleared) continue;
      DrawGlyph(cell.character, cell.attribute, column, modelRow);
    }
  }
  DrawCursor(screen.cursorColumn, screen.cursorRow);
  if (terminal.cursorHidden) terminal.pending += "\x1b[?25l";
  terminal.redrawNeeded = false;
}

// The answer to the start query, once it has come: where the run began and
// how light the background is. Keys read with it go back at once.
void TakeAnswer() {
  Answers answers = SortReceived(terminal.input);
  if (answers.positions == 0) return;
  terminal.input.clear();
  terminal.answerOutstanding = false;
  GiveBackKeys(answers.keys);
  Screen& screen = *terminal.model;
  const bool light = IsLightColor(answers.background);
  if (light != terminal.lightBackground) terminal.redrawNeeded = true;
  terminal.lightBackground = light;
  if (terminal.placed || answers.column > terminal.columns || answers.row > terminal.rows) return;
  terminal.placed = true;
  if (!terminal.drawing) {
    const int row = answers.row + std::max(0, screen.rows - terminal.rows);
    PlaceCursor(screen, answers.column, row);
    screen.topRow = screen.cursorRow;
    terminal.rowOffset = std::max(0, screen.rows - terminal.rows);
    terminal.cursorKnown = true;
    terminal.cursorColumn = answers.column;
    terminal.cursorRow = answers.row;
    return;
  }
  // The run began drawing on the bottom row: what it drew moves up to where
  // it belongs, under the shell's last row, once the terminal has scrolled
  // as far as it did.
  const long belongs = std::max(1L, answers.row - terminal.scrollsSent);
  terminal.rowOffset = static_cast<int>(screen.topRow - belongs);
  terminal.redrawNeeded = true;
}

// The terminal as the end of a run leaves it: normal colours, a visible
// cursor on the row below the lowest one the run has drawn, its own mode.
void GiveBackTerminal() {
  const Screen& screen = *terminal.model;
  const int lowest = std::max(screen.lowestRow, screen.cursorRow) - terminal.rowOffset;
  MoveToOnTerminal(1, std::clamp(lowest, 1, terminal.rows));
  terminal.pending += "\x1b[0m\x1b[?25h\r\n";
  WriteAll(terminal.pending);
  terminal.pending.clear();
  terminal.cursorKnown = false;
  GiveBackTerminalMode();
}

// Ctrl-Z, SIGCONT and SIGWINCH take effect here, at the next drawing: the
// terminal is given back before the run stops, taken again when the run is
// in the foreground once more, and the model redrawn on it.
void FollowTerminalSignals() {
  if (TakeStopFlag()) {
    if (!terminal.away) {
      if (terminal.answerOutstanding) ReadTowardsTheAnswer(terminal.waitLeft);
      GiveBackTerminal();
    }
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
    terminal.away = false;
    terminal.redrawNeeded = true;
  }
  TakeTerminalMode();
  if (terminal.answerOutstanding) {
    ReadTowardsTheAnswer(std::chrono::milliseconds(0));
    TakeAnswer();
  }
  FitView(false);
  if (terminal.redrawNeeded) Redraw();
}

// Cells cleared on a row the run colours take the colours of its text; a
// row scrolled in is blank.
void ClearRowEnd(std::uint8_t attribute, int column, int row, bool blank) {
  column = std::max(column, terminal.columnOffset + 1);
  if (!OnTerminal(column, row)) return;
  MoveTo(column, row);
  UseAttribute(attribute, blank);
  terminal.pending += "\x1b[K";
}

}  // namespace

bool TerminalInForeground(int descriptor) {
  return !InBackground(descriptor);
}

void AttachTerminal(int descriptor, Screen& screen) {
  terminal = Terminal{};
  terminal.descriptor = descriptor;
  terminal.model = &screen;
  SetStopRoutine(SendToTerminal);
  TakeTerminalMode();
  std::setlocale(LC_CTYPE, "");
  terminal.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  TakeScreenSize();
  ResetScreen(screen, terminal.columns, std::max(terminal.rows, LeastModelRows));
  screen.keepScrolledRows = true;

  WriteAll(std::string(BackgroundQuery) + std::string(PositionQuery));
  terminal.answerOutstanding = true;
  ReadTowardsTheAnswer(FirstAnswerWait);
  TakeAnswer();
  if (!terminal.placed) {
    // Without a known position the run starts on the bottom row, below
    // whatever the terminal shows, which then scrolls up as the model does.
    PlaceCursor(screen, 1, screen.rows);
    screen.topRow = screen.rows;
    terminal.rowOffset = screen.rows - terminal.rows;
    MoveTo(1, screen.rows);
  }
  terminal.drawing = true;
  SendToTerminal();
}

void DetachTerminal() {
  if (!Attached()) return;
  if (terminal.answerOutstanding && !terminal.away) {
    ReadTowardsTheAnswer(terminal.waitLeft);
    SendToTerminal();
  }
  terminal.pending += "\x1b[0m\x1b[?25h";
  SendToTerminal();
  if (!terminal.away) {
    GiveBackKeys(SortReceived(terminal.input).keys);
    GiveBackTerminalMode();
  }
  close(terminal.descriptor);
  terminal = Terminal{};
}

bool TerminalShowsTheScreen() {
  if (!Attached() || terminal.away || terminal.lost) return false;
  const Screen& screen = *terminal.model;
  const int lowest = std::max(screen.lowestRow, screen.cursorRow);
  return terminal.columnOffset == 0 && terminal.columns >= screen.columns &&
         OnTerminal(1, screen.topRow) && OnTerminal(1, lowest);
}

void SetTerminalColors(bool colored) {
  terminal.colored = colored;
}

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
  if (oneColumn && terminal.cursorColumn < terminal.columns) {
    ++terminal.cursorColumn;
  } else {
    terminal.cursorKnown = false;
  }
}

// The terminal scrolls with the model when it shows the model's bottom row
// on its own. One that shows rows below the model's (what the run drew
// moved up under the shell's last row) keeps its rows and shows the new
// one below them; any other view is drawn anew.
void DrawScroll(std::uint8_t attribute) {
  if (!Attached()) return;
  const Screen& screen = *terminal.model;
  const int bottomOffset = screen.rows - terminal.rows;
  if (terminal.columnOffset == 0 && terminal.rowOffset == bottomOffset) {
    MoveTo(1, screen.rows);
    UseAttribute(attribute, true);
    terminal.pending += '\n';
    ++terminal.scrollsSent;
  } else if (terminal.rowOffset > std::max(bottomOffset, 0)) {
    --terminal.rowOffset;
    terminal.cursorKnown = false;
    ClearRowEnd(attribute, 1, screen.rows, true);
  } else {
    terminal.redrawNeeded = true;
  }
}

void DrawBell() {
  if (!Attached()) return;
  terminal.pending += '\a';
}

// After a clear the model and the terminal meet at the top left corner.
void DrawClearedScreen(std::uint8_t attribute) {
  if (!Attached()) return;
  UseAttribute(attribute, true);
  terminal.pending += "\x1b[H\x1b[2J";
  terminal.rowOffset = 0;
  terminal.columnOffset = 0;
  terminal.placed = true;
  terminal.cursorKnown = true;
  terminal.cursorColumn = 1;
  terminal.cursorRow = 1;
}

void DrawClearedRowEnd(std::uint8_t attribute, int column, int row) {
  if (!Attached()) return;
  ClearRowEnd(attribute, column, row, false);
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
  terminal.input.clear();
}
