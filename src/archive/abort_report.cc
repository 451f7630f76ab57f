// SPDX-License-Identifier: MIT
#include "archive/archive.h"
#include "console/colors.h"
#include "console/console.h"
#include "console/failure_line.h"
#include "console/report_screen.h"
#include "dosview/dos_errors.h"
#include "runtime/job_state.h"

// Turns a failed file into the closing report: the failure line for the file and its archive, the
// count under the banner, then a text picked by job.errorCode, which the caller must set first.
// CloseReportScreen comes last and must not return.
void ReportAbort(std::int16_t fileIndex) {
  std::string_view sourceName = job.fileNames[fileIndex].View();
  TellFileFailure(sourceName, ArchiveNameFor(SplitFileName(sourceName).splitName.View()).View());
  MoveCursor(1, ProgressRow());
  ClearToEndOfLine();
  MoveCursor(1, job.bannerRow);
  WriteLineEnd();
  SetColor(LightRed);
  WriteNumber(fileIndex);
  WriteText(" files out of ");
  WriteNumber(job.total);
  WriteLine(" were processed!");
  WriteLineEnd();
  WriteLine("Program has aborted");
  WriteLineEnd();
  switch (job.errorCode) {
    case DosDiskFull:
      WriteLine("DISK FULL error");
      break;
    case DosFileNotFound:
      // ArchiveFile passes this code also when the archive's proof fails, hence the second line.
      WriteLine("FILE NOT FOUND error or");
      WriteLine("ARCHIVED FILE not found before current file deletion!");
      break;
    case DosAccessDenied:
      WriteLine("File is still set to \"read only\"");
      break;
    default:
      WriteLine("Unknown error has occurred!");
      WriteLineEnd();
      WriteText("See your DOS manual or contact author for error: ");
      // A nonzero exit word of PKZIP can arrive here too.
      WriteNumber(job.errorCode);
      WriteLineEnd();
  }
  CloseReportScreen();
}
