// SPDX-License-Identifier: MIT
#include "console/setup_error.h"

#include "console/colors.h"
#include "console/console.h"
#include "console/failure_line.h"
#include "console/report_screen.h"
#include "dosview/dos_errors.h"
#include "runtime/job_state.h"

namespace {

void WriteDestinationAdvice() {
  WriteLine("If path to destination used the path\\destination must already exist");
  WriteLineEnd();
  WriteLine("You must be in the directory where the \"ext\" files are located");
}

// Tests the code against separate cases rather than a chain, so each condition has to exclude what
// another already reports; a code that fits none, such as 1, adds no detail line.
void WriteDetailLines() {
  std::int16_t code = job.errorCode;
  if (code == 0 || code == DosFileNotFound) {
    if (job.ext.Empty()) {
      WriteLine("No Files were specified in the Current Directory!");
    } else {
      WriteText("No ");
      WriteColored(White, ExtPattern().View());
      // Sets yellow again explicitly, so the rest of the sentence does not depend on the colour
      // the pattern was written in.
      SetColor(Yellow);
      WriteLine(" files found in current directory");
    }
  }
  if (code == DosPathNotFound || code == DosNoMoreFiles) {
    WriteDestinationAdvice();
    if (code == DosNoMoreFiles) {
      WriteLineEnd();
      WriteText("No ");
      WriteColored(LightRed, job.ext.View());
      SetColor(Yellow);
      WriteLine(" files found in current directory");
    }
  }
  if (code == DosAccessDenied) WriteLine("File access error (normally a \"read only\" error)");
  // DOS numbers access denied 5 and no more files 18, both above path not found at 3, so they are
  // excluded by name; code 8 lands here and is shown as a number.
  if (code > DosPathNotFound && code != DosAccessDenied && code != DosNoMoreFiles) {
    WriteLine("Unknown error has occurred!");
    WriteLineEnd();
    WriteText("See your DOS manual or contact the author for error: ");
    WriteNumber(code);
    WriteLineEnd();
  }
}

}  // namespace

void ShowSetupError() {
  TellSetupFailure();
  ClearScreen();
  WriteLineEnd();
  WriteColored(White, "Syntax:");
  SetColor(Yellow);
  WriteLine("  Ziplark ext [path\\Destination]");
  WriteLineEnd();
  SetColor(LightRed);
  WriteLine("The following error(s) has occurred!");
  WriteLineEnd();
  // WriteDetailLines starts writing without choosing a colour, so yellow must be set first.
  SetColor(Yellow);
  WriteDetailLines();
  // Must stay last and not return, since ShowSetupError is declared noreturn.
  CloseReportScreen();
}
