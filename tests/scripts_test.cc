// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_binary.h"

namespace {

// The real scripts on a machine that cannot be made here: a clean one, or a
// build whose tests fail. Stand-ins for the package database, the build
// tools and the fuzz targets come first on PATH or in the copied tree.
class ScriptsTest : public ::testing::Test {
 protected:
  void Executable(const std::string& path, const std::string& body) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }
  // Copies the named scripts into the tree, on a machine that has every package.
  void CopyScripts(const std::vector<std::string>& names) {
    std::filesystem::create_directories(root / "scripts");
    for (const std::string& name : names) {
      std::filesystem::copy(ZIPLARK_SOURCE_DIR "/scripts/" + name, root / "scripts/" + name);
    }
    Executable(bin / "dpkg-query", "echo 'install ok installed'");
  }
  RunResult RunScript(const std::string& script,
                      std::vector<std::pair<std::string, std::string>> set) {
    RunOptions options;
    options.directory = root.Path();
    set.emplace_back("PATH", bin.Path() + ":" + getenv("PATH"));
    options.set = set;
    options.unset = {"PATH"};
    return RunProgramForTest("/bin/bash", {script}, options);
  }
  // The tree the scripts are copied into, and the working directory of every script run.
  TemporaryDirectory root;
  TemporaryDirectory bin;
};

// The Debian packages each script needs, written out here rather than read
// from the scripts' own list: a package that goes missing from it, or one
// the demo asks for beyond the build's, shows.
TEST_F(ScriptsTest, DemoAsksOnlyForWhatTheBuildNeeds) {
  // Every query fails, so each package counts as absent and the script has to name its whole list.
  Executable(bin / "dpkg-query", "exit 1");
  // An ordinary user's id, to go with the "sudo" in the expected prompt.
  Executable(bin / "id", "echo 1000");
  const std::vector<std::string> build = {"cmake",          "ninja-build", "g++",
                                          "pkg-config",     "libzip-dev",  "zlib1g-dev",
                                          "libdeflate-dev", "libbz2-dev"};
  const std::vector<std::string> testsFuzzingAndLint = {
      "libgtest-dev",     "unzip",     "zip",   "p7zip-full",
      "libarchive-tools", "python3",   "tmux",  "strace",
      "dpkg-dev",         "file",      "clang", "libclang-rt-14-dev",
      "clang-format",     "clang-tidy"};
  // The test script needs the build's packages as well as its own.
  std::vector<std::string> everything = build;
  everything.insert(everything.end(), testsFuzzingAndLint.begin(), testsFuzzingAndLint.end());
  const std::string prompt = "Missing packages. Install them with:\n  sudo apt-get install -y ";
  for (const auto& [script, packages] :
       std::vector<std::pair<std::string, std::vector<std::string>>>{{"demo", build},
                                                                     {"test", everything}}) {
    RunResult result = RunScript(ZIPLARK_SOURCE_DIR "/scripts/" + script, {});
    EXPECT_EQ(result.exitCode, 1) << script;
    // The packages are cut out from behind the prompt, so an output that does not start with it
    // must end the test here.
    ASSERT_TRUE(result.errors.starts_with(prompt) && result.errors.ends_with("\n"))
        << script << result.errors;
    std::vector<std::string> asked;
    std::istringstream words(result.errors.substr(prompt.size()));
    for (std::string word; words >> word;) asked.push_back(word);
    std::vector<std::string> expected = packages;
    // Sorting both sides makes the order irrelevant, while a package named twice or left out still
    // shows.
    std::sort(asked.begin(), asked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(asked, expected) << script;
  }
}

// The demo with the real ziplark, built already: a build that is up to
// date, which the stand-ins for cmake's configure and ninja leave as it is.
TEST_F(ScriptsTest, DemoShowsWhatTheRunWillDoAndWhatOneArchiveHolds) {
  CopyScripts({"demo", "packages.sh"});
  std::filesystem::create_directories(root / "build/demo");
  std::filesystem::create_symlink(ZIPLARK_BINARY, root / "build/demo/ziplark");
  // Calls with -E go to the real cmake, so its file commands still work; a configure call succeeds
  // and does nothing.
  Executable(bin / "cmake", "[ \"$1\" = -E ] && exec " CMAKE_COMMAND " \"$@\"\nexit 0");
  Executable(bin / "ninja", "exit 0");
  RunResult result = RunScript(root / "scripts/demo", {});
  ASSERT_EQ(result.exitCode, 0) << result.output << result.errors;
  std::vector<std::string> lines = Lines(result.output);
  // Gives the index of a line equal to the text, or the number of lines when there is none.
  auto line = [&lines](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) - lines.begin();
  };
  const auto dryRun = line("What the run will do (ziplark --dry-run mod ../archives):");
  const auto shown = line("In THEME.ZIP:");
  // These two checks also cover an absent heading, whose index would be the number of lines. They
  // keep the access to dryRun + 4 within the output.
  ASSERT_LT(dryRun + 4, shown) << result.output;
  ASSERT_LT(shown, static_cast<long>(lines.size())) << result.output;
  EXPECT_EQ(lines[dryRun + 4],
            "theme.mod as THEME.MOD -> ../archives/THEME.ZIP with theme.txt FILE_ID.DIZ (MOD sound "
            "file): new archive")
      << result.output;
  // The summary of the run has to come before the listing of the one archive.
  EXPECT_LT(line("Exit code 0. Archives in " + root / "demo/archives: BATTLE.ZIP CREDITS.ZIP "
                                                      "INTRO.ZIP THEME.ZIP "),
            shown)
      << result.output;
  std::vector<std::string> entries;
  // Takes the last word of each line after the heading, down to the end of the output. Anything
  // printed after the listing would therefore show up as a further entry.
  for (auto entry = lines.begin() + shown + 1; entry != lines.end(); ++entry) {
    entries.push_back(entry->substr(entry->rfind(' ') + 1));
  }
  EXPECT_EQ(entries, (std::vector<std::string>{"THEME.MOD", "THEME.TXT", "FILE_ID.DIZ"}))
      << result.output;
}

TEST_F(ScriptsTest, TestScriptEndsWithOneVerdictCountingBothBuildsFuzzTargetsAndLint) {
  CopyScripts({"test", "fuzz", "lint", "packages.sh"});
  std::filesystem::create_directories(root / "build/test");
  std::filesystem::create_directories(root / "build/release");
  WriteFile(root / "build/release/compile_commands.json", "[]");
  Executable(bin / "cmake", "exit 0");
  Executable(bin / "ninja", "exit 0");
  Executable(bin / "clang-format", "[ \"$LINT_FAILING\" != format ]");
  // Exits with 0 in all cases, so a finding can be noticed only in the output. Normally it prints
  // the command for one file; "tidy" adds a warning, and "nothing" prints no line at all, which
  // must count as a failure too.
  Executable(bin / "run-clang-tidy",
             "[ \"$LINT_FAILING\" = nothing ] || echo 'clang-tidy -p build/release src/a.cc'\n"
             "[ \"$LINT_FAILING\" != tidy ] || echo 'src/a.cc:1:1: warning: finding [check]'");
  // Of its 40 tests one is disabled, so 39 run; ctest lists the disabled
  // one and those that skipped after its summary. The sanitizer build fails
  // CTEST_FAILED of them, the Release build RELEASE_FAILED.
  Executable(
      bin / "ctest",
      "case \" $* \" in *' -N '*) echo 'Total Tests: 40'; exit 0;; esac\n"
      "case \" $* \" in *build/release*) failed=$RELEASE_FAILED;; *) failed=$CTEST_FAILED;; esac\n"
      "[ \"$failed\" = none ] && exit 1\n"
      "echo \"$(( (39 - failed) * 100 / 39 ))% tests passed, $failed tests "
      "failed out of 39\"\n"
      "echo; echo 'The following tests did not run:'\n"
      "echo '\t 7 - Suite.Disabled (Disabled)'\n"
      "for i in $(seq 1 \"$CTEST_SKIPPED\"); do\n"
      "  echo \"\t 1$i - Suite.NeedsRoot$i (Skipped)\"\n"
      "done\n"
      "[ \"$failed\" = 0 ]");
  // Two fuzz targets, each with a source, a corpus of one seed and a built program. The program
  // reports 7 executed units, and it crashes only when CRASHING holds its own name.
  for (const std::string target : {"alpha", "beta"}) {
    std::filesystem::create_directories(root / "fuzz/corpus/" + target);
    WriteFile(root / "fuzz/" + target + "_fuzzer.cc", "");
    WriteFile(root / "fuzz/corpus/" + target + "/seed", "x");
    Executable(root / "build/fuzz/fuzz/" + target + "_fuzzer",
               "echo stat::number_of_executed_units: 7\n"
               "[ \"$CRASHING\" = " +
                   target +
                   " ] || exit 0\n"
                   "echo '==1==ERROR: AddressSanitizer: heap-use-after-free'; exit 1");
  }
  struct Case {
    // The number of failed tests, or "none" for a ctest that stops with exit code 1 before it
    // prints a summary.
    std::string ctestFailed;
    std::string releaseFailed;
    // Applies to both builds, so 2 here gives 4 skipped in the verdict.
    std::string ctestSkipped;
    std::string crashing;
    std::string lintFailing;
    std::string verdict;
  };
  // A full count is 39 tests in each of two builds, two fuzz targets and two lint checks: 82.
  // Skipped tests are taken out of the passed ones, so 2 per build leave 82 - 4 = 78. A build
  // without a summary counts all 40 listed tests as failed, the disabled one included, which
  // leaves 39 + 2 + 2 = 43 passed.
  const std::vector<Case> cases = {
      {"0", "0", "0", "", "", "tests: 82 passed, 0 failed, 0 skipped"},
      {"3", "0", "0", "beta", "", "tests: 78 passed, 4 failed, 0 skipped"},
      {"0", "5", "0", "", "", "tests: 77 passed, 5 failed, 0 skipped"},
      {"0", "0", "2", "", "", "tests: 78 passed, 0 failed, 4 skipped"},
      {"3", "1", "2", "", "", "tests: 74 passed, 4 failed, 4 skipped"},
      {"none", "0", "0", "", "", "tests: 43 passed, 40 failed, 0 skipped"},
      {"0", "none", "0", "alpha", "", "tests: 42 passed, 41 failed, 0 skipped"},
      {"0", "0", "0", "", "format", "tests: 81 passed, 1 failed, 0 skipped"},
      {"0", "0", "0", "", "tidy", "tests: 81 passed, 1 failed, 0 skipped"},
      {"0", "0", "0", "", "nothing", "tests: 81 passed, 1 failed, 0 skipped"},
  };
  for (const Case& c : cases) {
    // Removes the logs of the case before, so the log looked for below can only come from this
    // run.
    std::filesystem::remove_all(root / "build/fuzz/run");
    RunResult result = RunScript(root / "scripts/test", {{"CTEST_FAILED", c.ctestFailed},
                                                         {"RELEASE_FAILED", c.releaseFailed},
                                                         {"CTEST_SKIPPED", c.ctestSkipped},
                                                         {"CRASHING", c.crashing},
                                                         {"LINT_FAILING", c.lintFailing}});
    std::vector<std::string> lines = Lines(result.output);
    ASSERT_FALSE(lines.empty()) << result.errors;
    EXPECT_EQ(lines.back(), c.verdict) << result.output << result.errors;
    // The exit code must be 0 exactly when nothing failed. The blank in front of the 0 matters:
    // "40 failed" also contains "0 failed".
    EXPECT_EQ(result.exitCode == 0, c.verdict.find(" 0 failed") != std::string::npos) << c.verdict;
    // The fuzz targets must run even when tests have failed before them.
    EXPECT_TRUE(FileExists(root / "build/fuzz/run/alpha/log")) << c.verdict << ": the fuzzers ran";
  }
}

TEST_F(ScriptsTest, TestScriptBuildStopsAtAWarning) {
  CopyScripts({"test", "packages.sh"});
  std::filesystem::create_directories(root / "fuzz");
  Executable(root / "scripts/fuzz", "exit 0");
  Executable(bin / "ctest", "echo '100% tests passed, 0 tests failed out of 1'");
  // A tree that builds, with one warning; the real cmake and ninja build it.
  WriteFile(root / "CMakeLists.txt",
            "cmake_minimum_required(VERSION 3.25)\n"
            "project(warning LANGUAGES CXX)\n"
            "add_compile_options(-Wall)\n"
            "add_executable(warning warning.cc)\n");
  // With -Wall alone the unused variable gives a warning and the program still builds, so it is up
  // to the script to turn the warning into an error.
  WriteFile(root / "warning.cc", "int main() {\n  int unused = 0;\n  return 0;\n}\n");
  RunResult result = RunScript(root / "scripts/test", {});
  EXPECT_NE(result.exitCode, 0) << result.output << result.errors;
  // A failing exit code alone could have another cause. The warning has to be in the output, and
  // neither build tree may hold the finished program.
  EXPECT_NE(result.output.find("unused variable"), std::string::npos) << result.output;
  EXPECT_FALSE(FileExists(root / "build/test/warning")) << result.output;
  EXPECT_FALSE(FileExists(root / "build/release/warning")) << result.output;
}

}  // namespace
