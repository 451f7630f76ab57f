// SPDX-License-Identifier: MIT
#include "run/run_sequence.h"

#include "archive/archive.h"
#include "console/colors.h"
#include "console/console.h"
#include "dos/view/dos_names.h"
#include "filelist/file_list.h"
#include "run/end_run.h"
#include "run/job_state.h"
#include "run/time_stamp.h"
#include "setup/setup_job.h"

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
  job.savedExitChain = exitChain;
  exitChain = ExitHandler;
  SetupJob();
  SetNameClaimTest(IsNameOfAnotherFile);
  ScanFiles();
  SortNames();
  ProcessFiles();
  TimeStamp();
  WriteSummary();
  MoveCursor(1, job.bannerRow);
  WriteLineEnd();
  EndRun(0);
}
