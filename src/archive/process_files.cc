// SPDX-License-Identifier: MIT
#include "archive/archive.h"
#include "console/colors.h"
#include "console/console.h"
#include "dos/description_file.h"
#include "dos/dos.h"
#include "dosview/dos_errors.h"
#include "runtime/end_run.h"
#include "runtime/job_state.h"

namespace {

constexpr std::int16_t ProgressRowAboveBanner = 5;
// The number stands behind "Record: ".
constexpr std::int16_t RecordNumberColumn = 9;
// The length of "+FILE_ID.DIZ[" and "]" around the description.
constexpr std::int16_t DescriptionFrameLength = 14;
constexpr std::uint8_t Backspace = 8;

void ShowRecordNumber(std::int16_t n) {
  MoveCursor(RecordNumberColumn, ProgressRow());
  WriteNumber(n);
}

// Runs one command through the interpreter that COMSPEC names, with the
// signal handling found at start in force while the child runs.
int RunThroughInterpreter(const Text<255>& tail) {
  SwapHandlers();
  Text<255> path = GetEnvValue("COMSPEC");
  int launchError = RunProgram(path.View(), tail.View());
  SwapHandlers();
  // A FILE_ID.DIZ that another program put in place of the run's own, or
  // rewrote, ends the run as one the run cannot own does at setup.
  if (job.dizCreated && !OwnsDescriptionFile(job.dizFile)) EndRun(DosFileExists);
  return launchError;
}

void FailFile(std::int16_t fileIndex, int errorNumber) {
  job.errorCode = static_cast<std::int16_t>(errorNumber);
  ReportAbort(fileIndex);
}

// A file that fails keeps the attributes it had: ATTRIB's change is undone
// before the report.
void FailSource(std::int16_t fileIndex, int errorNumber) {
  RestoreFileMode();
  FailFile(fileIndex, errorNumber);
}

void ShowProgress(std::int16_t fileIndex, const SplitName& parts) {
  SetColor(White);
  ShowRecordNumber(fileIndex);
  Text<255> shown(": ");
  shown.Append(parts.splitName.View());
  shown.Append(parts.splitExt.View());
  WriteColored(LightMagenta, shown.View());
  if (job.dizCreated) {
    WriteColored(Yellow, "+");
    WriteColored(LightCyan, "FILE_ID.DIZ");
    WriteColored(Yellow, "[");
    WriteColored(White, job.desc.View());
    WriteColored(Yellow, "]");
  }
  ClearToEndOfLine();
}

void ArchiveFile(std::int16_t fileIndex, const SplitName& parts) {
  Text<255> archiveName = ArchiveNameFor(parts.splitName.View());
  Text<255> sourceName(parts.splitName.View());
  sourceName.Append('.');
  sourceName.Append(job.ext.View());
  if (IsSameFile(archiveName.View(), sourceName.View())) return;

  RecordFileMode(job.fileNames[fileIndex].View());
  Text<255> attribTail("/C ATTRIB -R ");
  attribTail.Append(job.fileNames[fileIndex].View());
  RunThroughInterpreter(attribTail);

  // Another run's PKZIP on the same archive, between this one's and the
  // delete, could replace the archive just proven with one that lacks this
  // file, or drop the other run's file: the runs take the whole step in turn.
  LockArchiveDirectory(archiveName.View());
  int launchError = RunThroughInterpreter(PkzipTailFor(parts.splitName.View()));
  if (launchError != 0) FailSource(fileIndex, launchError);
  std::uint16_t exitWord = ChildExitWord();
  if (exitWord != 0) FailSource(fileIndex, exitWord);

  TextFile checkFile;
  AssignTextFile(checkFile, archiveName.View());
  OpenTextFile(checkFile);
  int openResult = TakeIoResult();
  if (openResult != 0) FailSource(fileIndex, openResult);
  CloseTextFile(checkFile);
  int closeResult = TakeIoResult();
  // The end of the process puts the mode back, as at every end.
  if (closeResult != 0) EndRun(static_cast<std::int16_t>(closeResult));

  // An archive that merely exists proves nothing: it may be an old one, or
  // the archiver may have failed quietly. Only a verified copy lets the
  // source go, and only the very file that the proof read goes.
  SourceFile source;
  if (OpenSourceFile(sourceName.View(), source) != 0 ||
      !ProveArchive(archiveName.View(), sourceName.View(), source)) {
    CloseSourceFile(source);
    FailSource(fileIndex, DosFileNotFound);
  }
  RemoveSourceFile(source);
  CloseSourceFile(source);
  int removeResult = TakeIoResult();
  if (removeResult != 0) FailSource(fileIndex, removeResult);
  SettleFileMode(source.found);
  UnlockArchiveDirectory();
}

}  // namespace

std::int16_t ProgressRow() {
  return Subtract16(job.bannerRow, ProgressRowAboveBanner);
}

void ProcessFiles() {
  SetColor(Yellow);
  MoveCursor(1, ProgressRow());
  WriteText("Record:");
  ClearToEndOfLine();
  std::int16_t bound = job.total;
  SplitName parts;
  for (std::int16_t fileIndex = 1; fileIndex <= bound; ++fileIndex) {
    parts = SplitFileName(job.fileNames[fileIndex].View());
    ShowProgress(fileIndex, parts);
    ArchiveFile(fileIndex, parts);
  }
  std::int16_t backspaces = Add16(static_cast<std::int32_t>(parts.splitName.Length()),
                                  static_cast<std::int32_t>(parts.splitExt.Length()));
  if (job.dizCreated) {
    backspaces = Add16(backspaces,
                       Add16(static_cast<std::int32_t>(job.desc.Length()), DescriptionFrameLength));
  }
  for (std::int16_t i = 0; i < backspaces; ++i) WriteChar(Backspace);
}
