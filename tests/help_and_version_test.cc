// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// Runs the ziplark binary with --version and --help and checks what comes out, first with its
// output captured and then on a terminal. Either word counts as an option when it is the sole
// argument; the second test pairs, shortens or recases them and expects the syntax screen and exit
// code 1. The last test ties the manual page and the build's version to each other.
TEST(HelpAndVersion, AloneTheyPrintToStandardOutputWithoutAScreen) {
  TemporaryDirectory directory;
  WriteFile(directory / "song.mod", "a song");
  RunOptions options;
  options.directory = directory.Path();
  struct Case {
    std::string argument;
    std::vector<std::string> wanted;
  };
  const std::vector<Case> cases = {
      {"--version", {"ziplark " ZIPLARK_VERSION "\n", "License MIT", "NO WARRANTY"}},
      {"--help",
       {"Usage: ziplark ext [path\\Destination]\n", "ziplark --dry-run ext", "FILE_ID.DIZ",
        "/dev/tty", "255", "SIGQUIT", "cause in words", "ziplark(1)"}},
  };
  for (const Case& c : cases) {
    RunResult result = RunProgramForTest(ZIPLARK_BINARY, {c.argument}, options);
    EXPECT_EQ(result.exitCode, 0) << c.argument << "\n" << result.output;
    EXPECT_EQ(result.errors, "") << c.argument;
    for (const std::string& text : c.wanted) {
      EXPECT_NE(result.output.find(text), std::string::npos) << c.argument << ": " << text;
    }
    EXPECT_EQ(result.output.find("Ziplark Team"), std::string::npos) << c.argument << ": no banner";

    // The same run on a terminal: the escape byte begins the control sequences that move the
    // cursor or set colours, so output without one has drawn nothing.
    TerminalRun onTerminal = RunInTerminal(ZIPLARK_BINARY, {c.argument}, options);
    EXPECT_EQ(onTerminal.result.exitCode, 0) << c.argument;
    EXPECT_EQ(onTerminal.terminalOutput.find('\x1b'), std::string::npos)
        << c.argument << ": nothing drawn on the terminal";
    EXPECT_TRUE(onTerminal.modeRestored) << c.argument;
  }
  // The loop finds its texts anywhere in the output; here the version line has to come first.
  EXPECT_TRUE(RunProgramForTest(ZIPLARK_BINARY, {"--version"}, options)
                  .output.starts_with("ziplark " ZIPLARK_VERSION "\n"));
  // Neither word was taken for an extension to archive: the song stands and no FILE_ID.DIZ was
  // written.
  EXPECT_TRUE(FileExists(directory / "song.mod"));
  EXPECT_FALSE(FileExists(directory / "FILE_ID.DIZ"));
}

TEST(HelpAndVersion, AnyOtherCommandLineIsARunAsBefore) {
  TemporaryDirectory directory;
  RunOptions options;
  options.directory = directory.Path();
  const std::vector<std::vector<std::string>> commandLines = {
      {"--help", "out"},       {"out", "--help"}, {"--HELP"},    {"-h"},
      {"--version", "--help"}, {"--v"},           {"--DRY-RUN"}, {"x", "--dry-run"},
  };
  for (const auto& arguments : commandLines) {
    RunResult result = RunProgramForTest(ZIPLARK_BINARY, arguments, options);
    EXPECT_EQ(result.exitCode, 1) << arguments[0];
    EXPECT_NE(result.output.find("Syntax:  Ziplark ext [path\\Destination]"), std::string::npos)
        << arguments[0] << "\n"
        << result.output;
  }
}

TEST(HelpAndVersion, ManualPageCarriesTheProjectVersion) {
  std::string page = ReadFile(ZIPLARK_SOURCE_DIR "/docs/ziplark.1");
  // The closing quote is part of the search, so a page for 3.10 does not pass for 3.1.
  EXPECT_NE(page.find("\"Ziplark " ZIPLARK_VERSION "\""), std::string::npos);
  // The date as man and mandoc read it: "Month D, YYYY".
  EXPECT_TRUE(std::regex_search(
      page, std::regex("(^|\n)\\.TH ZIPLARK 1 \"[A-Z][a-z]+ [0-9]{1,2}, [0-9]{4}\"")))
      << page.substr(0, page.find('\n'));
  // A literal, so a changed project version fails here until this line changes too.
  EXPECT_EQ(std::string(ZIPLARK_VERSION), "3.1") << "the version the banner shows";
}

}  // namespace
