// SPDX-License-Identifier: MIT
#include "run/exit_handler.h"

#include "console/banner.h"
#include "console/colors.h"
#include "console/console.h"
#include "console/failure_line.h"
#include "dos/description_file.h"
#include "dos/dos.h"
#include "runtime/end_run.h"

namespace {

// Only the FILE_ID.DIZ that this run made is ours to remove; one that stood
// here before the run, or was put there since, belongs to someone else.
void RemoveRunFiles() {
  exitChain = job.savedExitChain;
  RemoveDescriptionFile(job.dizFile);
}

}  // namespace

// A break that takes effect during the screen (closing a terminal window
// sends two hangups at once) ends the process there, so the slot keeps the
// removal of the run's files until the handler has done it itself.
void ExitHandler() {
  exitChain = RemoveRunFiles;
  textAttribute = job.savedAttr;
  std::int16_t exitCode = RunExitCode();
  if (exitCode > 1) {
    TellAbnormalEnd(exitCode);
    ClearScreen();
    SetColor(Yellow);
    WriteText("Abnormal Exit");
    WriteLineEnd();
    SetColor(LightRed);
    if (exitCode == 255) {
      WriteText("User Termination");
    } else {
      WriteText("Error: ");
      WriteNumber(exitCode);
      WriteLineEnd();
      SetColor(Yellow);
      WriteText("Please make note of this error and report it!");
      WriteLineEnd();
      DrawBanner();
    }
  } else {
    MoveCursor(1, job.bannerRow);
  }
  CloseTextFile(job.dizFile);
  RemoveRunFiles();
  TakeIoResult();
  textAttribute = job.savedAttr;
  SetCursorShape(job.cursorStyle);
  EndRun(exitCode);
}
