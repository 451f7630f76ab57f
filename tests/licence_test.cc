// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

namespace fs = std::filesystem;

// Checks that the licence is named where it should be: in LICENSE, in the manual page and near the
// top of each source file and script listed here. The second test walks the source folders, reads
// first lines through Lines and gathers the paths without the tag, so that one failure reports
// their count and the first of them.
constexpr std::string_view Tag = "SPDX-License-Identifier: MIT";

// Returns up to count lines without their newlines. A short file gives fewer and an empty one
// none, so callers test for empty before they look at the first.
std::vector<std::string> Lines(const fs::path& path, int count) {
  std::vector<std::string> lines;
  std::string text = ReadFile(path);
  std::size_t start = 0;
  while (static_cast<int>(lines.size()) < count && start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(LicenceTest, TheRootCarriesTheMitLicence) {
  EXPECT_TRUE(ReadFile(fs::path(ZIPLARK_SOURCE_DIR) / "LICENSE").starts_with("MIT License\n"));
  EXPECT_NE(ReadFile(fs::path(ZIPLARK_SOURCE_DIR) / "docs/ziplark.1").find("License MIT"),
            std::string::npos);
}

// A C++ file names its licence on its first line; a script on the line after
// the one that names its interpreter.
TEST(LicenceTest, EverySourceFileNamesItsLicence) {
  const fs::path root = ZIPLARK_SOURCE_DIR;
  std::vector<std::string> untagged;
  int seen = 0;
  for (const char* folder : {"src", "lib", "tools", "tests", "fuzz", "bench"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string extension = entry.path().extension().string();
      if (!entry.is_regular_file() || (extension != ".cc" && extension != ".h")) continue;
      ++seen;
      const std::vector<std::string> first = Lines(entry.path(), 1);
      if (first.empty() || first[0] != "// " + std::string(Tag))
        untagged.push_back(entry.path().string());
    }
  }
  for (const char* script :
       {"CMakeLists.txt", "fuzz/CMakeLists.txt", "scripts/test", "scripts/demo", "scripts/fuzz",
        "scripts/packages.sh", ".ci/run", "bench/run"}) {
    ++seen;
    std::vector<std::string> first = Lines(root / script, 2);
    // With the interpreter line dropped the second line is compared; CMakeLists.txt has no such
    // line and is judged by its first.
    if (!first.empty() && first[0].starts_with("#!")) first.erase(first.begin());
    if (first.empty() || first[0] != "# " + std::string(Tag)) untagged.push_back(script);
  }
  // A walk that found nothing would leave untagged empty and pass, so a minimum is asked for.
  EXPECT_GT(seen, 100);
  // gtest evaluates the streamed words on failure alone, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(untagged.empty()) << untagged.size() << " files without the tag, first "
                                << untagged.front();
}

}  // namespace
