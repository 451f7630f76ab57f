// SPDX-License-Identifier: MIT
#include "runtime/end_run.h"

#include "runtime/end_process.h"
#include "runtime/io_result.h"

// Ends the run in a fixed order: exit routines first, then the release routines, then the process.
// The checked arithmetic, range check and heap lead here on failure, so their callers get back
// only good results. An exit routine may itself call EndRun, and the inner call then finishes the
// job.
ExitRoutine exitChain = nullptr;

namespace {

std::int16_t runExitCode = 0;

// The terminal, a source's mode, the destination's lock.
constexpr int MaxReleaseRoutines = 3;
ReleaseRoutine releaseRoutines[MaxReleaseRoutines] = {};
int releaseCount = 0;

}  // namespace

void InstallReleaseRoutine(ReleaseRoutine routine) {
  for (int i = 0; i < releaseCount; ++i) {
    // A layer may install its routine repeatedly without using up another place.
    if (releaseRoutines[i] == routine) return;
  }
  // Checked before the store: a fourth different routine ends the run with 201 and does not write
  // past the array.
  CheckRange(releaseCount, 0, MaxReleaseRoutines - 1);
  releaseRoutines[releaseCount++] = routine;
}

void EndRun(std::int16_t exitCode) {
  runExitCode = exitCode;
  while (exitChain != nullptr) {
    ExitRoutine routine = exitChain;
    // The slot is emptied before the call, so an EndRun from inside the routine does not start it
    // again. The routine may fill the slot anew, and the loop then runs that one next.
    exitChain = nullptr;
    // Drops a pending I/O failure, which would otherwise silence the routine's text writes.
    TakeIoResult();
    routine();
  }
  for (int i = 0; i < releaseCount; ++i) releaseRoutines[i]();
  EndProcess(runExitCode);
}

std::int16_t RunExitCode() {
  return runExitCode;
}

std::int16_t Add16(std::int32_t a, std::int32_t b) {
  // The sum is formed in 32 bits and then tested: 32767 + 1 gives 32768 and ends the run with 215.
  std::int32_t sum = a + b;
  if (sum < INT16_MIN || sum > INT16_MAX) EndRun(ArithmeticOverflow);
  return static_cast<std::int16_t>(sum);
}

std::int16_t Subtract16(std::int32_t a, std::int32_t b) {
  std::int32_t difference = a - b;
  if (difference < INT16_MIN || difference > INT16_MAX) EndRun(ArithmeticOverflow);
  return static_cast<std::int16_t>(difference);
}

void CheckRange(std::int32_t value, std::int32_t low, std::int32_t high) {
  if (value < low || value > high) EndRun(ValueOutOfRange);
}

void* HeapAllocate(int bytes) {
  alignas(8) static unsigned char heap[HeapSize];
  static int used = 0;
  // Rounds up to a multiple of 8 to keep blocks aligned: 12 bytes take 16. Blocks are never given
  // back.
  int rounded = (bytes + 7) & ~7;
  if (bytes < 0 || rounded > HeapSize - used) EndRun(HeapExhausted);
  void* block = heap + used;
  used += rounded;
  return block;
}
