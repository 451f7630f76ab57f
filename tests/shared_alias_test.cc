// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// Names that want the same DOS name and the same two aliases: a base with
// extensions that agree in their first three characters but for case.
class SharedAliasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"src", "out", "extracted"}) mkdir((root / name).c_str(), 0755);
  }
  RunResult Run() {
    RunOptions options;
    options.directory = root / "src";
    options.unset = {"COMSPEC"};
    return RunProgramForTest(ZIPLARK_BINARY, {"mod", "../out"}, options);
  }
  TemporaryDirectory root;
};

TEST_F(SharedAliasTest, EveryFileIsArchivedAndDeleted) {
  const std::vector<std::vector<std::string>> cases = {
      {"x.MOD", "x.Mod", "x.mod", "x.modx"},
      {"my song.MOD", "my song.Mod", "my song.mod"},
  };
  for (const std::vector<std::string>& names : cases) {
    const std::string& label = names.front();
    for (const std::string& name : names) WriteFile(root / ("src/" + name), "bytes of " + name);
    RunResult result = Run();
    EXPECT_EQ(result.exitCode, 0) << label << "\n" << result.output << result.errors;
    EXPECT_NE(
        result.output.find("Record: " + std::to_string(names.size()) + ": All records processed!"),
        std::string::npos)
        << label << "\n"
        << result.output;
    EXPECT_TRUE(NamesInDirectory(root / "src").empty()) << label;
    // Each archive holds one of them, under the name it had.
    const std::vector<std::string> archives = NamesInDirectory(root / "out");
    EXPECT_EQ(archives.size(), names.size()) << label;
    for (const std::string& archive : archives) {
      ShellOutput("cd " + root / "extracted" + " && unzip -qq -o '" + root / ("out/" + archive) +
                  "' -x FILE_ID.DIZ");
    }
    EXPECT_EQ(NamesInDirectory(root / "extracted"), names) << label;
    for (const std::string& name : names) {
      EXPECT_EQ(ReadFile(root / ("extracted/" + name)), "bytes of " + name) << label;
    }
    ShellOutput("rm -f " + root / "out/*" + " " + root / "extracted/*");
  }
}

// A file that a run before did not take, under a DOS name whose archive now
// holds that name's entry of another file: it goes to a name of its own.
TEST_F(SharedAliasTest, TheRerunArchivesWhatTheFirstRunDidNotTake) {
  struct Case {
    std::vector<std::string> first;  // archived and deleted by the first run
    std::vector<std::string> later;  // there for the rerun
  };
  const std::vector<Case> cases = {
      // What a first run left behind that could list only three of the four.
      {{"x.MOD", "x.Mod", "x.modx"}, {"x.mod"}},
      {{"x.MOD", "x.Mod"}, {"x.mod"}},
      {{"my song.MOD"}, {"my song.mod"}},
  };
  for (const Case& c : cases) {
    const std::string label = c.first.front() + " then " + c.later.front();
    for (const std::string& name : c.first) WriteFile(root / ("src/" + name), "bytes of " + name);
    ASSERT_EQ(Run().exitCode, 0) << label;
    for (const std::string& name : c.later) WriteFile(root / ("src/" + name), "bytes of " + name);
    RunResult result = Run();
    EXPECT_EQ(result.exitCode, 0) << label << "\n" << result.output << result.errors;
    EXPECT_TRUE(NamesInDirectory(root / "src").empty()) << label;
    for (const std::string& archive : NamesInDirectory(root / "out")) {
      ShellOutput("cd " + root / "extracted" + " && unzip -qq -o '" + root / ("out/" + archive) +
                  "' -x FILE_ID.DIZ");
    }
    std::vector<std::string> names = c.first;
    names.insert(names.end(), c.later.begin(), c.later.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(NamesInDirectory(root / "extracted"), names) << label;
    for (const std::string& name : names) {
      EXPECT_EQ(ReadFile(root / ("extracted/" + name)), "bytes of " + name) << label;
    }
    ShellOutput("rm -f " + root / "out/*" + " " + root / "extracted/*");
  }
}

}  // namespace
