// SPDX-License-Identifier: MIT
#include "console/report_screen.h"

#include "console/banner.h"
#include "console/console.h"
#include "runtime/end_run.h"
#include "runtime/job_state.h"

// Writes report lines and ends the run beneath a closing banner.
void WriteLine(std::string_view text) {
  WriteText(text);
  WriteLineEnd();
}

void CloseReportScreen() {
  DrawBanner();
  // Restored after the banner, whose SetColor calls may change it.
  textAttribute = job.savedAttr;
  SetCursorShape(job.cursorStyle);
  EndRun(1);
}
