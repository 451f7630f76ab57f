#include <gtest/gtest.h>
#include <signal.h>

#include "dos/break_watch.h"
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

TEST_F(BreakWatchTest, WhileSwappedEverySignalStillRaisesTheFlag) {
  SwapHandlers();
  bool seen[4];
  int index = 0;
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    raise(signal);
    seen[index++] = TakeBreakFlag();
  }
  SwapHandlers();
  for (bool flagRaised : seen) EXPECT_TRUE(flagRaised);

  raise(SIGINT);
  EXPECT_TRUE(TakeBreakFlag()) << "the run's handlers are back";
}

// Ctrl-Z only raises its flag for the run, during a child too: the child
// meets it with the disposition found at start, and the run follows the
// child once it has stopped.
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
  SwapHandlers();
  raise(SIGTSTP);
  bool raisedDuringChild = TakeStopFlag();
  SwapHandlers();
  EXPECT_TRUE(raisedDuringChild);
  raise(SIGTSTP);
  EXPECT_TRUE(TakeStopFlag()) << "the run's handler is back";
  sigaction(SIGTSTP, &found, nullptr);
}

}  // namespace
