// SPDX-License-Identifier: MIT
#include <array>
#include <string>
#include <string_view>

#include "dos/description_file.h"
#include "dos/dos.h"
#include "runtime/end_run.h"
#include "runtime/job_state.h"
#include "setup/setup_job.h"
#include "setup/time_stamp.h"

namespace {

// Maps an extension to a one-line description and writes that line to FILE_ID.DIZ during setup.
// DescriptionFor looks the extension up, and IsDescriptionFile goes the other way, telling from a
// file's content whether it could come from this table. WriteDescription uses both and then sets
// the start time. Changing a description also changes which leftover files are recognised.
struct DescriptionRow {
  std::string_view key;
  std::string_view description;
};

constexpr std::array<DescriptionRow, 39> DescriptionTable{{
    {"MOD", "MOD sound file"},
    {"VOC", "VOC (Sound Blaster) sound file"},
    {"MID", "MID (Midi) sound file"},
    {"CMF", "CMF sound file"},
    {"WAV", "WAV (Windows) sound file"},
    {"AU", "AU (Sun) sound file"},
    {"SND", "SND sound file"},
    {"ROL", "ROL sound file"},
    {"TAB", "TAB (Guitar Tabulation) sheet music file"},
    {"WRK", "WRK (Cake Walk) sound file"},
    {"DL", "DL (Marnelquist [DL-VIEW]) animation file"},
    {"FLI", "FLI (Autodesk) animation file"},
    {"FLC", "FLC animation file"},
    {"GL", "GL (Grasp) animation file"},
    {"JPG", "JPG (JPEG) animation file"},
    {"MPG", "MPG (MPEG) animation file"},
    {"QPG", "QPG (QPEG) animation file"},
    {"MOV", "MOV (QuickTime) animation file"},
    {"AVI", "AVI (Windows) video file"},
    {"MAC", "MAC (Macintosh) graphic image"},
    {"PCX", "PCX (ZSoft) graphic image"},
    {"RLE", "RLE graphic image"},
    {"TIF", "TIF (Tiff) graphic image"},
    {"BMP", "BMP (Windows) graphic image"},
    {"TGA", "TGA (True Vision) graphic image"},
    {"GIF", "GIF (CompuServe) graphic image"},
    {"LBM", "LBM (Deluxe Paint II) graphic image"},
    {"MSP", "MSP (Microsoft Paint) graphic image"},
    {"PCD", "PCD (Kodak) graphic image"},
    {"PIC", "PIC (Pictor/PC) graphic image"},
    {"IMG", "IMG (Ventura) graphic image"},
    {"CUT", "CUT (Dr Halo) graphic image"},
    {"GEM", "GEM (Ventura) graphic image"},
    {"SCF", "SCF (ColoRix/EGA Paint) graphic image"},
    {"WPG", "WPG (Word Perfect) graphic image"},
    {"PAR", "PAR (Fractint) data file"},
    {"MAP", "MAP (Fractint) data file"},
    {"WAD", "WAD game data file"},
    {"MUS", "MUS sound data file"},
}};

// Each step's I/O result is tested at once; a failure ends the run with it.
void EndRunOnIoFailure() {
  // Taking the result also clears it, so the next step starts with none pending.
  int result = TakeIoResult();
  if (result != 0) EndRun(static_cast<std::int16_t>(result));
}

}  // namespace

Text<45> DescriptionFor(const Text<3>& ext) {
  Text<45> found;
  for (const DescriptionRow& row : DescriptionTable) {
    // The comparison is exact and the keys are upper case, so "mod" finds nothing. The loop runs
    // on after a match, which changes nothing while the keys are distinct. With no match the text
    // stays empty.
    if (ext == row.key) found = row.description;
  }
  return found;
}

// A run killed while it wrote FILE_ID.DIZ leaves the file empty or with the
// first part of its line; that one is as much ours as a whole line.
bool IsDescriptionFile(std::string_view content) {
  for (const DescriptionRow& row : DescriptionTable) {
    std::string line(row.description);
    line += "\r\n";
    // The content must be a beginning of the line and not the reverse: "MOD sound" and an empty
    // file pass, while a whole line with more text after it does not.
    if (std::string_view(line).starts_with(content)) return true;
  }
  return false;
}

void WriteDescription() {
  job.desc = DescriptionFor(job.ext);
  job.dizCreated = false;
  if (!job.desc.Empty()) {
    AssignTextFile(job.dizFile, "FILE_ID.DIZ");
    // A killed run leaves its FILE_ID.DIZ behind; that one is ours to reuse.
    SetTakeOverTest(IsDescriptionFile);
    // The take-over test has to be set before this call.
    CreateTextFile(job.dizFile);
    // Tested before the write, because a text write does nothing while a failure is pending and
    // the error would surface late.
    EndRunOnIoFailure();
    WriteTextLine(job.dizFile, job.desc.View());
    EndRunOnIoFailure();
    // Writes are buffered until the close, so a failure to store the line may show only here.
    CloseTextFile(job.dizFile);
    EndRunOnIoFailure();
    // Reached only when create, write and close have all succeeded.
    job.dizCreated = true;
  }
  // Runs for an extension without a description too, when dizFile has not been assigned here.
  HandOnDescriptionFile(job.dizFile);
  TimeStamp();
  // TimeStamp writes only job.stopTime, so the start time is copied from it. RunSequence stamps
  // stopTime again at the end.
  job.startTime = job.stopTime;
}
