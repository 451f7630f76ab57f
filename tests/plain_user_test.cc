// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// The tests as a user without root's rights runs them: those that need root
// skip with their reason, and those that only ran as another user before run
// as this one. The id is no account's, so no file here is this user's.
TEST(PlainUserTest, TestsThatNeedRootSkipAndTheOthersHoldForAnyUser) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  constexpr int PlainUser = 65533;
  struct Case {
    const char* test;
    const char* verdict;
  };
  const std::vector<Case> cases = {
      {"InstallTest.AnInterpreterAnotherUserCouldHavePutThereIsNotRun", "[  SKIPPED ]"},
      {"TextFilesTest.ReadOnlyHoldsEvenForRootAndWildcardsNameNoFile", "[       OK ]"},
      {"PkzipTest.AFileThatCannotBeOpenedIsEighteen", "[       OK ]"},
      {"RunTest.SetupErrorScreensWordTheSearchFailure", "[       OK ]"},
  };
  TemporaryDirectory home;
  ASSERT_EQ(chown(home.Path().c_str(), PlainUser, PlainUser), 0);
  RunOptions options;
  options.directory = home.Path();
  options.set = {{"HOME", home.Path()}, {"TMPDIR", home.Path()}};
  options.userId = PlainUser;
  const std::string tests = std::filesystem::read_symlink("/proc/self/exe");
  for (const Case& c : cases) {
    RunResult run = RunProgramForTest(tests, {std::string("--gtest_filter=") + c.test}, options);
    EXPECT_EQ(run.exitCode, 0) << c.test << "\n" << run.output << run.errors;
    EXPECT_NE(run.output.find(std::string(c.verdict) + " " + c.test), std::string::npos)
        << c.test << "\n"
        << run.output;
  }
}

}  // namespace
