// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// Holds the repository's README.md to its opening and to an exact list of second-level headings in
// order. The helper takes only lines that begin with "## ", so the title and "### " headings stay
// out of the comparison. A section added, renamed or moved fails the test until the list is
// changed with it.
std::vector<std::string> Headings(const std::string& text) {
  std::vector<std::string> headings;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("## ")) headings.push_back(line.substr(3));
  }
  return headings;
}

// A newcomer reads from the top: how to get it running and use it comes
// before the details, and the benchmark and harness figures live elsewhere.
TEST(ReadmeTest, ANewcomerMeetsTheSectionsInTheOrderOfUse) {
  const std::string readme = ReadFile(ZIPLARK_SOURCE_DIR "/README.md");
  // The title must be followed at once by a shell block that starts with the demo command.
  EXPECT_TRUE(readme.starts_with("# Ziplark\n\n```sh\n./scripts/demo "));
  const std::vector<std::string> wanted = {"Building and installing",
                                           "Usage",
                                           "Exit codes",
                                           "Pitfalls on Linux",
                                           "What is guaranteed",
                                           "Adding to an archive that exists",
                                           "The screens",
                                           "Names: the DOS view",
                                           "Inside ziplark",
                                           "Testing",
                                           "Benchmark"};
  EXPECT_EQ(Headings(readme), wanted);
  EXPECT_EQ(readme.find("#### "), std::string::npos)
      << "benchmark tables belong in bench/README.md";
  // EXPECT_NE against npos means the option has to be found in the fault harness's own README.
  EXPECT_NE(ReadFile(ZIPLARK_SOURCE_DIR "/tests/fault/README.md").find("--trials 2400"),
            std::string::npos);
}

}  // namespace
