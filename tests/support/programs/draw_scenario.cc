// SPDX-License-Identifier: MIT
// Draws a scenario of the console's in the terminal it is started in (a
// tmux pane, by the terminal drawing test), leaves the screen model in the
// file named, and waits until the pane has been captured.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/banner.h"
#include "console/console.h"
#include "console/console_test_hooks.h"
#include "console/display.h"
#include "console/screen.h"
#include "support/run_binary.h"

namespace {

// A terminal answers a position query only when it has worked through
// everything sent before it.
bool WaitUntilTheTerminalHasDrawnEverything() {
  const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY);
  if (terminal < 0 || write(terminal, "\x1b[6n", 4) != 4) return false;
  char answer = 0;
  while (answer != 'R' && read(terminal, &answer, 1) == 1) {
  }
  close(terminal);
  return answer == 'R';
}

void DrawScenario() {
  StartConsole();
  DetectDisplay();
  HideCursor();
  WriteColored(14, "Yellow line");
  WriteLineEnd();
  SetColor(15);
  WriteText(std::string(80, '='));
  WriteText("wrapped at once");
  WriteLineEnd();
  WriteText("ab\b\bX");
  textAttribute = 0x4E;
  MoveCursor(30, 5);
  ClearToEndOfLine();
  WriteText("on red");
  MoveCursor(0, 9);
  WriteText(" here");
  textAttribute = 0x07;
  MoveCursor(1, 10);
  DrawBanner();
  WriteText(std::string("\x01\x02\x03\x04\x05\x06\x07\x09\x7F\xB0\xFE", 11));
  textAttribute = 0x1F;
  MoveCursor(1, 24);
  WriteText(std::string(79, '.') + "!");
  WriteText(std::string(80, '#'));
  textAttribute = 0x07;
  MoveCursor(78, 25);
  WriteText("|");
  MoveCursor(10, 20);
}

// Each cell's character and attribute, then the cursor's column and row.
std::string ScreenModel() {
  std::string model;
  const Screen& screen = ConsoleScreen();
  for (const Cell& cell : screen.cells) {
    model += static_cast<char>(cell.character);
    model += static_cast<char>(cell.attribute);
  }
  model += static_cast<char>(screen.cursorColumn);
  model += static_cast<char>(screen.cursorRow);
  return model;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s model-file\n", argv[0]);
    return 2;
  }
  DrawScenario();
  WriteFile(argv[1], ScreenModel());
  if (!WaitUntilTheTerminalHasDrawnEverything()) return 1;
  if (std::system("tmux wait-for -S drawn") != 0) return 1;
  return std::system("tmux wait-for captured") == 0 ? 0 : 1;
}
