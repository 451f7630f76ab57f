// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include "archive/archive.h"
#include "console/colors.h"
#include "console/console.h"
#include "dosview/dos_names.h"
#include "filelist/file_list.h"
#include "run/exit_handler.h"
#include "runtime/end_run.h"
#include "runtime/job_state.h"
#include "setup/setup_job.h"
#include "setup/time_stamp.h"

// Runs the job from setup to summary and leaves through EndRun, so ExitHandler does the cleaning
// up on success too. The stages share the global job: the scan fills the name table, the sort
// orders it, and the processing follows.
void WriteSummary() {
  WriteColored(LightCyan, "All records processed!");
  WriteColored(Yellow, " Start: ");
  WriteColored(White, job.startTime.View());
  WriteColored(Yellow, "  Stop: ");
  SetColor(White);
  WriteText(job.stopTime.View());
  WriteLineEnd();
}

void RunSequence() {
  // Installed before the first stage, so a failure in any stage passes through ExitHandler. The
  // old routine is saved first because the handler's clean-up puts it back.
  job.savedExitChain = exitChain;
  exitChain = ExitHandler;
  SetupJob();
  SetNameClaimTest(IsNameOfAnotherFile);
  ScanFiles();
  SortNames();
  ProcessFiles();
  // Sets job.stopTime, which the summary shows.
  TimeStamp();
  WriteSummary();
  MoveCursor(1, job.bannerRow);
  WriteLineEnd();
  EndRun(0);
}
