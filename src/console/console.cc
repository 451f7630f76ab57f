// SPDX-License-Identifier: MIT
#include "console/console.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/console_test_hooks.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "dos/dos.h"
#include "dosview/code_page.h"
#include "dosview/full_io.h"
#include "runtime/end_run.h"

std::uint8_t textAttribute = 0x07;

namespace {

constexpr std::int16_t UserBreakExitCode = 255;
constexpr std::uint8_t Bell = 7;

// Where the model screen goes: nowhere (tests), the user's terminal, or,
// without a terminal, to standard output as text when the process ends.
enum class Surface { Nowhere, Terminal, TextAtEnd };

Surface surface = Surface::Nowhere;

Screen MakeScreen(int columns, int rows) {
  Screen screen;
  ResetScreen(screen, columns, rows);
  return screen;
}

Screen screen = MakeScreen(80, 25);

// Puts the bytes on the model and replays each change on the terminal as it
// happens (a glyph, the bell, a scroll), then sends it all at once.
void Show(std::string_view bytes) {
  screen.attribute = textAttribute;
  for (char character : bytes) {
    const auto byte = static_cast<std::uint8_t>(character);
    const int column = screen.cursorColumn;
    const int row = screen.cursorRow;
    const long scrolls = screen.scrolls;
    PutByte(screen, byte);
    if (IsGlyphByte(byte)) {
      DrawGlyph(byte, screen.attribute, column, row);
    } else if (byte == Bell) {
      DrawBell();
    }
    if (screen.scrolls != scrolls) DrawScroll(screen.attribute);
  }
  DrawCursor(screen.cursorColumn, screen.cursorRow);
  SendToTerminal();
}

// Every write is followed by the test of the pending I/O result and of the
// Ctrl-C flag; a pending result keeps the text off the screen.
void Write(std::string_view bytes) {
  if (IoResultPending()) EndRun(static_cast<std::int16_t>(TakeIoResult()));
  Show(bytes);
  if (TakeBreakFlag()) {
    DiscardTypedKeys();
    Show("^C\r\n");
    EndRun(UserBreakExitCode);
  }
}

// Writes to standard output or error; a reader that has gone takes nothing
// more, and the process does not die of it: its exit code stays the run's.
void WriteWhole(int descriptor, std::string_view left) {
  sigset_t brokenPipe;
  sigset_t before;
  sigemptyset(&brokenPipe);
  sigaddset(&brokenPipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &brokenPipe, &before);
  WriteFully(descriptor, left.data(), left.size());
  const timespec now{};
  while (sigtimedwait(&brokenPipe, nullptr, &now) == SIGPIPE) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// The screen's text: the run's rows that scrolled off it, then its own rows
// from the one the run began on, each without trailing blanks, and no empty
// rows at the end.
void WriteScreenText() {
  std::vector<std::string> lines;
  for (const std::vector<Cell>& row : screen.scrolledRows) lines.push_back(RowText(row));
  for (int row = screen.topRow; row <= screen.rows; ++row) lines.push_back(RowText(screen, row));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  for (const std::string& line : lines) text += Utf8FromCodePage437(line) + '\n';
  WriteWhole(STDOUT_FILENO, text);
}

// A dumb terminal takes no escape sequence at all.
bool DumbTerminal() {
  const char* terminalType = std::getenv("TERM");
  return terminalType != nullptr && std::strcmp(terminalType, "dumb") == 0;
}

}  // namespace

// A background job leaves the terminal alone, as a run without one does.
void StartConsole() {
  InstallReleaseRoutine(ReleaseConsole);
  int descriptor = DumbTerminal() ? -1 : open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (descriptor >= 0 && TerminalInForeground(descriptor)) {
    StartConsoleOnTerminal(descriptor);
    return;
  }
  if (descriptor >= 0) close(descriptor);
  textAttribute = 0x07;
  screen = MakeScreen(80, 25);
  screen.keepScrolledRows = true;
  surface = Surface::TextAtEnd;
}

void StartConsoleOnTerminal(int descriptor) {
  InstallReleaseRoutine(ReleaseConsole);
  DetachTerminal();
  textAttribute = 0x07;
  screen = Screen{};
  AttachTerminal(descriptor, screen);
  surface = Surface::Terminal;
}

void StartDetachedConsole(int columns, int rows) {
  DetachTerminal();
  textAttribute = 0x07;
  screen = MakeScreen(columns, rows);
  surface = Surface::Nowhere;
}

const Screen& ConsoleScreen() {
  return screen;
}

// The shell's prompt comes back on the row below the last screen. A screen
// the terminal could not show whole goes to standard output as well.
void ReleaseConsole() {
  if (surface == Surface::Terminal) {
    Show("\r\n");
    const bool shown = TerminalShowsTheScreen();
    DetachTerminal();
    if (!shown) WriteScreenText();
  } else if (surface == Surface::TextAtEnd) {
    WriteScreenText();
  }
  surface = Surface::Nowhere;
}

void WriteText(std::string_view text) {
  Write(text);
}

void WriteChar(std::uint8_t character) {
  const char byte = static_cast<char>(character);
  Write(std::string_view(&byte, 1));
}

void WriteNumber(long number) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  Write(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void WriteLineEnd() {
  Write("\r\n");
}

void ClearScreen() {
  screen.attribute = textAttribute;
  ClearWholeScreen(screen);
  DrawClearedScreen(screen.attribute);
  SendToTerminal();
}

void ClearToEndOfLine() {
  screen.attribute = textAttribute;
  ClearToRowEnd(screen);
  DrawClearedRowEnd(screen.attribute, screen.cursorColumn, screen.cursorRow);
  SendToTerminal();
}

void MoveCursor(int column, int row) {
  CheckRange(column, 0, 255);
  CheckRange(row, 0, 255);
  PlaceCursor(screen, column, row);
  DrawCursor(screen.cursorColumn, screen.cursorRow);
  SendToTerminal();
}

void WriteBesideScreen(std::string_view line) {
  // The terminal the screens are drawn on is the controlling one.
  if (surface == Surface::Terminal && tcgetsid(STDERR_FILENO) == getsid(0)) return;
  WriteWhole(STDERR_FILENO, line);
}

std::uint8_t CursorRow() {
  return static_cast<std::uint8_t>(screen.cursorRow);
}

std::uint8_t CursorColumn() {
  return static_cast<std::uint8_t>(screen.cursorColumn);
}
