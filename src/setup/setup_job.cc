// SPDX-License-Identifier: MIT
#include "setup/setup_job.h"

#include <sys/stat.h>

#include "archive/archive.h"
#include "console/banner.h"
#include "console/colors.h"
#include "console/console.h"
#include "console/setup_error.h"
#include "dos/dos.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"
#include "runtime/job_state.h"
#include "setup/command_line.h"

namespace {

// Fills the shared job record before any file is worked on: SetupJob resets its fields, and
// TakeArguments then derives ext, dest and work from the command line. The reset has to come
// first, because TakeArguments leaves dest alone when only one argument is given. The refusal
// check in turn needs the finished dest, and only after it are the header, the banner and the
// description written.
void WritePiece(std::int16_t color, std::string_view text) {
  WriteColored(color, text);
}

void WriteJobHeader() {
  WriteLineEnd();
  WritePiece(LightGreen, "Process ");
  WritePiece(Yellow, ExtPattern().View());
  WritePiece(LightGreen, " files in");
  WritePiece(White, " << ");
  WritePiece(Yellow, "Current");
  WritePiece(White, " >> ");
  WriteLineEnd();
  WriteLineEnd();
  WritePiece(LightGreen, "Writing ");
  WritePiece(Yellow, "*.ZIP");
  WritePiece(LightGreen, " files to");
  WritePiece(White, " << ");
  WritePiece(Yellow, ShownDestination(job.work).View());
  WritePiece(White, " >> ");
  WriteLineEnd();
  WriteLineEnd();
  WritePiece(Yellow, "Working. Please wait!");
  WriteLineEnd();
}

}  // namespace

void UpperCaseWork() {
  job.work.UpperCase();
}

// The header shows no closing backslash: "OUT\" becomes "OUT". A lone "\" would then be empty, so
// it is shown as "Root".
Text<80> ShownDestination(const Text<255>& work) {
  if (work == std::string_view("\\")) return Text<80>("Root");
  if (!work.Empty() && work.At(work.Length() - 1) == '\\') {
    return Text<80>(work.View().substr(0, work.Length() - 1));
  }
  return Text<80>(work.View());
}

void TakeArguments(int argumentCount) {
  // UpperCaseWork only touches job.work, so each argument passes through work before it is copied
  // to its own field.
  job.work = Argument(1);
  UpperCaseWork();
  job.ext = job.work;
  if (argumentCount == 2) {
    job.work = Argument(2);
    UpperCaseWork();
    job.dest = job.work;
  }
  // An empty dest must stay empty, since a backslash alone would name the root directory. For
  // example, "../out" ends as "../OUT\".
  if (!job.dest.Empty() && job.dest.At(job.dest.Length() - 1) != '\\') job.dest.Append('\\');
  job.work = job.dest;
  if (job.work.Empty()) job.work = std::string_view("Current");
}

bool IsTheTypedDestination(std::string_view typed) {
  ResolvedPath asTyped;
  ResolvedPath asUpperCased;
  struct stat typedStatus;
  struct stat upperCasedStatus;
  // A destination that is missing fails on the first file, as always.
  if (ResolveDosPath(typed, asTyped) != 0 || stat(asTyped.hostPath.c_str(), &typedStatus) != 0) {
    return true;
  }
  // Inode numbers are unique only within one device, so both fields must agree.
  return ResolveDosPath(job.dest.View(), asUpperCased) == 0 &&
         stat(asUpperCased.hostPath.c_str(), &upperCasedStatus) == 0 &&
         typedStatus.st_dev == upperCasedStatus.st_dev &&
         typedStatus.st_ino == upperCasedStatus.st_ino;
}

bool TailsCarryDestination() {
  if (job.dest.View().find_first_of("<>|") != std::string_view::npos) return false;
  constexpr std::string_view LongestBase = "NAMENAME";
  return PkzipTailFor(LongestBase).Length() <= MaxCommandTail &&
         ArchiveNameFor(LongestBase).Length() <= MaxFileName;
}

bool IsRefusedDestination(int argumentCount) {
  return !TailsCarryDestination() ||
         (argumentCount == 2 && !IsTheTypedDestination(Argument(2).View()));
}

void SetupJob() {
  job.savedAttr = textAttribute;
  DetectDisplay();
  HideCursor();
  for (int slot = 1; slot <= MaxFiles; ++slot) job.fileNames[slot].Clear();
  job.count = 1;
  job.dest.Clear();
  job.ext.Clear();
  job.errorCode = 0;
  int arguments = ArgumentCount();
  if (arguments < 1) ShowSetupError();
  TakeArguments(arguments);
  if (IsRefusedDestination(arguments)) {
    // Until here errorCode is 0, the value ShowSetupError finds when no argument was given.
    job.errorCode = DosPathNotFound;
    ShowSetupError();
  }
  WriteJobHeader();
  DrawBanner();
  WriteDescription();
}
