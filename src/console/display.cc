// SPDX-License-Identifier: MIT
#include "console/display.h"

#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "console/terminal.h"
#include "runtime/end_run.h"
#include "runtime/job_state.h"

namespace {

constexpr int MonochromeMode = 7;
constexpr int ColorTextMode = 3;

// A terminal's answer to the video mode query: monochrome when the user asks
// for no colour or the terminal cannot be told any.
int VideoMode() {
  const char* noColor = std::getenv("NO_COLOR");
  const char* terminalType = std::getenv("TERM");
  bool monochrome = (noColor != nullptr && noColor[0] != '\0') || terminalType == nullptr ||
                    terminalType[0] == '\0' || std::strcmp(terminalType, "dumb") == 0;
  return monochrome ? MonochromeMode : ColorTextMode;
}

}  // namespace

void DetectDisplay() {
  bool monochrome = VideoMode() == MonochromeMode;
  job.displayKind = monochrome ? 'M' : 'C';
  job.colorDisplay = !monochrome;
  job.cursorStyle = 0;
  SetTerminalColors(!monochrome);
}

// Only the foreground changes; colours from 16 up also switch blink on.
void SetColor(std::int16_t color) {
  CheckRange(color, 0, 255);
  if (!job.colorDisplay) return;
  auto blink = static_cast<std::uint8_t>(color > 15 ? 0x80 : 0);
  textAttribute = static_cast<std::uint8_t>((textAttribute & 0x70) | (color & 0x0F) | blink);
}

void WriteColored(std::int16_t color, std::string_view text) {
  SetColor(color);
  WriteText(text);
}

// A terminal has no scan-line shapes: off, its own default shape for the
// normal cursor, and a block.
void HideCursor() {
  DrawCursorShown(false, "");
  SendToTerminal();
}

void SetCursorShape(std::uint8_t style) {
  DrawCursorShown(true, style == 0 ? "\x1b[0 q" : "\x1b[1 q");
  SendToTerminal();
}
