// SPDX-License-Identifier: MIT
#include "run/report_screen.h"

#include "console/banner.h"
#include "console/console.h"
#include "run/end_run.h"
#include "run/job_state.h"

// Ends report screens: CloseReportScreen draws the banner, then restores the saved attribute and
// cursor shape before EndRun(1).
void WriteLine(std::string_view text) {
  WriteText(text);
  WriteLineEnd();
}

void CloseReportScreen() {
  DrawBanner();
  textAttribute = job.savedAttr;
  SetCursorShape(job.cursorStyle);
  EndRun(1);
}
