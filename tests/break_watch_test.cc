// SPDX-License-Identifier: MIT
#include "dos/break_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "dos/dos.h"

namespace {

constexpr int BreakSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The test process gets its own dispositions back afterwards.
class BreakWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 4; ++i) sigaction(BreakSignals[i], nullptr, &saved_[i]);
    StartBreakWatch();
    TakeBreakFlag();
  }
  void TearDown() override {
    TakeBreakFlag();
    for (int i = 0; i < 4; ++i) sigaction(BreakSignals[i], &saved_[i], nullptr);
  }
  struct sigaction saved_[4];
};

TEST_F(BreakWatchTest, EachBreakSignalRaisesTheFlagOnce) {
  EXPECT_FALSE(TakeBreakFlag());
  for (int signal : BreakSignals) {
    raise(signal);
    EXPECT_TRUE(TakeBreakFlag()) << strsignal(signal);
    EXPECT_FALSE(TakeBreakFlag()) << strsignal(signal) << ": taking lowers the flag";
  }
}

// While a child runs, a break still raises the run's flag, which ends the
// run with 255 as the handling is swapped back; a break pending before the
// child ends the run before it starts, and without one the run goes on.
TEST_F(BreakWatchTest, WhileSwappedEverySignalStillRaisesTheFlag) {
  for (int signal : BreakSignals) {
    EXPECT_EXIT(
        {
          SwapHandlers();
          raise(signal);
          std::fputs("the child ran\n", stderr);
          SwapHandlers();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "the child ran")
        << strsignal(signal);
  }
  EXPECT_EXIT(
      {
        raise(SIGINT);
        SwapHandlers();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(
      {
        SwapHandlers();
        SwapHandlers();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Ctrl-Z only raises its flag for the run, during a child too: the child
// meets it with the disposition found at start, and the run follows the
// child once it has stopped. The swap back leaves the flag to the console
// and the run going; a run that stopped at Ctrl-Z itself would hang here, so
// the disposition is looked at first.
TEST_F(BreakWatchTest, CtrlZRaisesItsFlagWhileSwappedToo) {
  struct sigaction found;
  sigaction(SIGTSTP, nullptr, &found);
  if (found.sa_handler == SIG_IGN) GTEST_SKIP() << "Ctrl-Z is ignored here";
  StartBreakWatch();
  raise(SIGTSTP);
  EXPECT_TRUE(TakeStopFlag());
  EXPECT_FALSE(TakeStopFlag());
  for (int signal : {SIGCONT, SIGWINCH}) raise(signal);
  EXPECT_TRUE(TakeContinueFlag());
  EXPECT_TRUE(TakeResizeFlag());
  EXPECT_EXIT(
      {
        SwapHandlers();
        struct sigaction whileSwapped;
        sigaction(SIGTSTP, nullptr, &whileSwapped);
        if (whileSwapped.sa_handler == SIG_DFL || whileSwapped.sa_handler == SIG_IGN) {
          std::fputs("Ctrl-Z has no handler of the run's\n", stderr);
          std::_Exit(1);
        }
        raise(SIGTSTP);
        SwapHandlers();
        std::fputs(TakeStopFlag() ? "flag raised\n" : "flag lowered\n", stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "flag raised");
  raise(SIGTSTP);
  EXPECT_TRUE(TakeStopFlag()) << "the run's handler is back";
  sigaction(SIGTSTP, &found, nullptr);
}

}  // namespace
