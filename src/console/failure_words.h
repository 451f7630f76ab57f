// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_CONSOLE_FAILURE_WORDS_H_
#define ZIPLARK_CONSOLE_FAILURE_WORDS_H_

#include <string_view>

// What the numbers of the failure screens mean on this host, in words.

// The screen that shows the number: the same number means different things
// on each.
enum class FailureScreen { Setup, Abort, AbnormalEnd };

// What the run finds when it looks again after the failure; Unknown when
// nothing it looked at tells more than the number.
enum class FailureFinding {
  Unknown,
  NoArgument,
  PatternNamesDirectory,
  DestinationRefused,
  DestinationMissing,
  DestinationUnwritable,
  LinkAtArchiveName,
  ArchiveThere,
  ArchiveMissing,
  SourceGone,
  CurrentDirectoryUnwritable,
  DescriptionFile,
};

// The cause in words; a number without words of its own on that screen
// gets the screen's general ones.
std::string_view FailureWords(FailureScreen screen, int number, FailureFinding finding);

#endif  // ZIPLARK_CONSOLE_FAILURE_WORDS_H_
