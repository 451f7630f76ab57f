// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// A read-only source whose run ends while ATTRIB has made it writable: by a
// signal once a child has run, or a twin made after ATTRIB. The interpreter
// is the real one, run by a script that acts once it has ended.
class FileModeRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((root / "src").c_str(), 0755);
    mkdir((root / "out").c_str(), 0755);
    WriteFile(interpreter,
              "#!/bin/sh\n\"$REAL_INTERPRETER\" \"$@\"\nstatus=$?\n"
              "case \"$*\" in *\"$ACT_AFTER\"*)\n"
              "  if [ -n \"$TWIN\" ]; then printf twin > \"$TWIN\"; fi\n"
              "  if [ -n \"$SIGNAL\" ]; then kill -\"$SIGNAL\" $PPID; fi;;\n"
              "esac\nexit $status\n");
    chmod(interpreter.c_str(), 0755);
  }

  unsigned ModeOf(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
  }

  TemporaryDirectory root;
  const std::string interpreter = root / "interpreter";
};

TEST_F(FileModeRestoreTest, EveryEndPutsTheModeBackOnTheFileAttribChanged) {
  struct Case {
    std::string actAfter;  // the command after which the script acts
    std::string signal;    // sent to ziplark, if any
    std::string twin;      // made in the source directory, if any
    int exitCode;
  };
  std::vector<Case> cases;
  for (const char* command : {"ATTRIB", "PKZIP"}) {
    for (const char* signal : {"INT", "TERM", "HUP", "QUIT"})
      cases.push_back({command, signal, "", 255});
  }
  cases.push_back({"ATTRIB", "TERM", "SONG.MOD", 255});
  // The twin spelled as the DOS name is archived, proven and deleted in its
  // stead; the file ATTRIB changed stays, as it was.
  cases.push_back({"ATTRIB", "", "SONG.MOD", 0});
  for (const Case& c : cases) {
    const std::string label = c.actAfter + " " + c.signal + " " + c.twin;
    const std::string source = root / "src/song.mod";
    unlink((root / "src/SONG.MOD").c_str());
    unlink((root / "out/SONG.ZIP").c_str());
    WriteFile(source, "a read-only module");
    chmod(source.c_str(), 0444);
    RunOptions options;
    options.directory = root / "src";
    options.set = {{"COMSPEC", interpreter},
                   {"REAL_INTERPRETER", DOSCMD_BINARY},
                   {"ACT_AFTER", c.actAfter},
                   {"SIGNAL", c.signal},
                   {"TWIN", c.twin}};
    RunResult result = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../out"}, options);
    EXPECT_EQ(result.exitCode, c.exitCode) << label << "\n" << result.output << result.errors;
    EXPECT_EQ(ModeOf(source), 0444u) << label;
    EXPECT_EQ(ReadFile(source), "a read-only module") << label;
    if (!c.twin.empty() && c.exitCode != 0) {
      EXPECT_EQ(ModeOf(root / ("src/" + c.twin)), 0644u) << label;
    }
  }
}

}  // namespace
