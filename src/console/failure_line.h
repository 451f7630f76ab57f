// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_FAILURE_LINE_H_
#define ZIPLARK_CONSOLE_FAILURE_LINE_H_

#include <cstdint>
#include <string_view>

// The one line a failed run writes beside its screen, for a log or a pipe:
// "ziplark: NAME: the cause in words (error N)", NAME the DOS name of what is
// at fault, if anything. Only the first failure of a run is told, and
// nothing where standard error is the screens' terminal (WriteBesideScreen).

// For the setup error screen, of job.errorCode.
void TellSetupFailure();
// For the abort report, of job.errorCode, the file's DOS name and the
// archive's it was to go into.
void TellFileFailure(std::string_view sourceName, std::string_view archiveName);
// For the end of a run with exit code above 1.
void TellAbnormalEnd(std::int16_t exitCode);

#endif  // ZIPLARK_CONSOLE_FAILURE_LINE_H_
