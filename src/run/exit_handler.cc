#include "console/banner.h"
#include "console/colors.h"
#include "console/console.h"
#include "dos/dos.h"
#include "run/end_run.h"
#include "run/failure_line.h"

void ExitHandler() {
  exitChain = job.savedExitChain;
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
  // Only a FILE_ID.DIZ that this run made is ours to remove; one that stood
  // here before the run belongs to the user.
  if (job.dizFile.bound && job.dizFile.createdHere) RemoveFile(job.dizFile.name.View());
  TakeIoResult();
  textAttribute = job.savedAttr;
  SetCursorShape(job.cursorStyle);
  EndRun(exitCode);
}
