// SPDX-License-Identifier: MIT
#include "console/failure_line.h"

#include <string>

#include "console/console.h"
#include "console/failure_words.h"
#include "dos/run_outlook.h"
#include "dosview/code_page.h"
#include "dosview/dos_errors.h"
#include "runtime/job_state.h"

namespace {

bool told = false;

// PKZIP's exit code for an archive it cannot create or write.
constexpr int PkzipArchiveNotWritable = 15;

void Tell(std::string_view subject, FailureScreen screen, int number, FailureFinding finding) {
  if (told) return;
  told = true;
  std::string line = "ziplark: ";
  if (!subject.empty()) line += Utf8FromCodePage437(subject) + ": ";
  line += FailureWords(screen, number, finding);
  line += " (error " + std::to_string(number) + ")\n";
  WriteBesideScreen(line);
}

// Setup refuses a destination with 3 before the search; the search reports
// 3 only for an extension that names a directory.
FailureFinding SetupFinding() {
  if (job.ext.Empty()) return FailureFinding::NoArgument;
  if (job.errorCode != DosPathNotFound) return FailureFinding::Unknown;
  if (job.ext.View().find_first_of("\\/:") != std::string_view::npos) {
    return FailureFinding::PatternNamesDirectory;
  }
  return FailureFinding::DestinationRefused;
}

// What stands there now tells which of the causes behind a number it was;
// the run only looks, by name, and changes nothing.
FailureFinding FileFinding(std::string_view sourceName, std::string_view archiveName) {
  switch (job.errorCode) {
    case DosFileNotFound:
      if (!EntryExists(HostPathFor(sourceName))) return FailureFinding::SourceGone;
      return EntryExists(HostPathFor(archiveName)) ? FailureFinding::ArchiveThere
                                                   : FailureFinding::ArchiveMissing;
    case DosAccessDenied:
      return DirectoryError("") == DosAccessDenied ? FailureFinding::CurrentDirectoryUnwritable
                                                   : FailureFinding::Unknown;
    case PkzipArchiveNotWritable:
      switch (DirectoryError(job.dest.View())) {
        case 0:
          break;
        case DosAccessDenied:
          return FailureFinding::DestinationUnwritable;
        default:
          return FailureFinding::DestinationMissing;
      }
      if (IsTakenByOtherThanAFile(archiveName)) return FailureFinding::LinkAtArchiveName;
      return EntryExists(HostPathFor(archiveName)) ? FailureFinding::ArchiveThere
                                                   : FailureFinding::Unknown;
    default:
      return FailureFinding::Unknown;
  }
}

}  // namespace

void TellSetupFailure() {
  FailureFinding finding = SetupFinding();
  Text<80> subject(ExtPattern().View());
  if (finding == FailureFinding::NoArgument) subject.Clear();
  if (finding == FailureFinding::DestinationRefused) subject = job.dest;
  Tell(subject.View(), FailureScreen::Setup, job.errorCode, finding);
}

void TellFileFailure(std::string_view sourceName, std::string_view archiveName) {
  Tell(sourceName, FailureScreen::Abort, job.errorCode, FileFinding(sourceName, archiveName));
}

void TellAbnormalEnd(std::int16_t exitCode) {
  // Setup was making FILE_ID.DIZ when a file operation failed.
  bool description = exitCode != 255 && job.dizFile.bound && !job.dizCreated;
  Tell(description ? "FILE_ID.DIZ" : "", FailureScreen::AbnormalEnd, exitCode,
       description ? FailureFinding::DescriptionFile : FailureFinding::Unknown);
}
