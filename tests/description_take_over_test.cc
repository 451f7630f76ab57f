#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// A FILE_ID.DIZ that an earlier, killed run left (empty when the kill came
// between creating it and writing its line) is taken over and removed; any
// other stays untouched and the run refuses to start.
TEST(DescriptionTakeOverTest, AKilledRunsDescriptionFileIsTakenOverAndRemoved) {
  struct Case {
    std::string content;
    bool ours;
  };
  const std::vector<Case> cases = {
      {"", true},
      {"MOD so", true},
      {"WAV (Windows) sound file\r", true},
      {"MOD sound file\r\n", true},
      {"MOD sound file\r\nmore", false},
      {"My own notes\r\n", false},
  };
  for (const Case& c : cases) {
    TemporaryDirectory directory;
    WriteFile(directory / "FILE_ID.DIZ", c.content);
    RunOptions options;
    options.directory = directory.Path();
    // No MOD files: the setup error screen, after FILE_ID.DIZ was written.
    RunResult result = RunProgramForTest(ZIPLARK_BINARY, {"mod"}, options);
    if (c.ours) {
      EXPECT_EQ(result.exitCode, 1) << "[" << c.content << "]\n" << result.output;
      EXPECT_FALSE(FileExists(directory / "FILE_ID.DIZ")) << "[" << c.content << "]";
    } else {
      EXPECT_EQ(result.exitCode, 80) << "[" << c.content << "]\n" << result.output;
      EXPECT_EQ(ReadFile(directory / "FILE_ID.DIZ"), c.content);
    }
  }
}

}  // namespace
