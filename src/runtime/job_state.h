// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUNTIME_JOB_STATE_H_
#define ZIPLARK_RUNTIME_JOB_STATE_H_

#include <array>
#include <cstdint>

#include "runtime/text.h"
#include "runtime/text_file.h"

constexpr int MaxFiles = 3000;

// Slots 1 to MaxFiles; any other index ends the run with 201.
class FileNameTable {
 public:
  Text<12>& operator[](int index);
  const Text<12>& operator[](int index) const;

 private:
  std::array<Text<12>, MaxFiles> slots_{};
};

using ExitRoutine = void (*)();

struct JobState {
  std::uint8_t cursorStyle;
  std::uint8_t savedAttr;
  TextFile dizFile;
  char displayKind;
  Text<3> ext;
  Text<80> dest;
  FileNameTable fileNames;
  std::int16_t errorCode;
  std::int16_t count;
  std::int16_t total;
  std::int16_t bannerRow;
  Text<255> work;
  bool colorDisplay;
  bool dizCreated;
  Text<11> stopTime;
  Text<11> startTime;
  Text<45> desc;
  ExitRoutine savedExitChain;
};

// The one record of run state, static and all zero at start.
extern JobState job;

// "*." and ext: the pattern of the files the job archives.
Text<5> ExtPattern();

#endif  // ZIPLARK_RUNTIME_JOB_STATE_H_
