// SPDX-License-Identifier: MIT
#include "runtime/end_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filelist/file_list.h"
#include "runtime/job_state.h"

using ::testing::ExitedWithCode;

TEST(RuntimeFailures, EndTheRunWithTheirNumbers) {
  EXPECT_EXIT(job.fileNames[0].Clear(), ExitedWithCode(201), "");
  EXPECT_EXIT(job.fileNames[MaxFiles + 1].Clear(), ExitedWithCode(201), "");
  EXPECT_EXIT(CheckRange(256, 0, 255), ExitedWithCode(201), "");
  EXPECT_EXIT(Add16(32767, 1), ExitedWithCode(215), "");
  EXPECT_EXIT(Subtract16(-32768, 1), ExitedWithCode(215), "");
  EXPECT_EXIT(HeapAllocate(HeapSize + 1), ExitedWithCode(203), "");
}

TEST(RuntimeFailures, LimitsThemselvesAreWithinRange) {
  job.fileNames[1] = std::string_view("FIRST.MOD");
  job.fileNames[MaxFiles] = std::string_view("LAST.MOD");
  EXPECT_EQ(job.fileNames[MaxFiles].View(), "LAST.MOD");
  EXPECT_EQ(Add16(32766, 1), 32767);
  EXPECT_EQ(Subtract16(0, 5), -5);
}

// The one request a run makes of the heap, the sort's stack for a full
// list, is met; the rest of the heap follows it to the byte, and one more
// byte ends the run.
TEST(RuntimeFailures, TheSortStackOfAFullListLeavesTheRestOfTheHeap) {
  EXPECT_EXIT(
      {
        const int stackBytes = MaxFiles * static_cast<int>(sizeof(SortPart));
        auto* stack = static_cast<unsigned char*>(HeapAllocate(stackBytes));
        auto* rest = static_cast<unsigned char*>(HeapAllocate(HeapSize - stackBytes));
        std::memset(stack, 0xFF, static_cast<std::size_t>(stackBytes));
        std::memset(rest, 0xFF, static_cast<std::size_t>(HeapSize - stackBytes));
        if (rest != stack + stackBytes) std::_Exit(1);
        std::fputs("the heap is taken\n", stderr);
        HeapAllocate(1);
        std::_Exit(0);
      },
      ExitedWithCode(HeapExhausted), "the heap is taken");
}

TEST(EndRun, RunsTheExitRoutineOnceThenEndsWithItsCode) {
  // The routine ends the run again itself, as ExitHandler does; the slot is
  // empty by then, so the process ends with the code of the second call.
  EXPECT_EXIT(
      {
        exitChain = [] { EndRun(7); };
        EndRun(3);
      },
      ExitedWithCode(7), "");
}

namespace {

void ReleaseFirst() {
  std::fputs("first\n", stderr);
}

void ReleaseSecond() {
  std::fputs("second\n", stderr);
}

}  // namespace

// What the layers hold of the host goes back after the exit routine, each
// once, in the order the layers took hold of it.
TEST(EndRun, ReleasesWhatTheLayersHoldAfterTheExitRoutine) {
  EXPECT_EXIT(
      {
        InstallReleaseRoutine(ReleaseFirst);
        InstallReleaseRoutine(ReleaseSecond);
        InstallReleaseRoutine(ReleaseFirst);
        exitChain = [] { std::fputs("exit routine\n", stderr); };
        EndRun(4);
      },
      ExitedWithCode(4), "exit routine\nfirst\nsecond\n$");
}
