#include "run/end_run.h"

#include <gtest/gtest.h>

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
  EXPECT_NE(HeapAllocate(MaxFiles * 4), nullptr);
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
