// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dosview/dos_names.h"
#include "support/run_binary.h"

namespace {

// Runs SearchFirst and SearchNext over files made in a temporary directory and checks names,
// attributes, result codes and the packed size, time and date. The fixture makes that directory
// the current one, so the patterns can be relative. SearchAll walks one search to its end and
// leaves its first and last codes in firstResult_ and lastResult_, which hold only until the next
// call. The field checks call SearchFirst directly on a record of their own.
class DirectorySearchTest : public ::testing::Test {
 protected:
  // The current directory belongs to the whole process, so the old one is saved before the change
  // and put back before directory_ is destroyed.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_.Path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  // Every entry a search returns, in order, with its attribute; the first
  // result is the one of SearchFirst, the last the one that ended the walk.
  std::vector<std::pair<std::string, int>> SearchAll(std::string_view pattern, std::uint8_t mask) {
    std::vector<std::pair<std::string, int>> found;
    SearchRecord record{};
    int result = SearchFirst(pattern, mask, record);
    firstResult_ = result;
    while (result == 0) {
      found.emplace_back(record.name, record.attribute);
      // The record alone carries the walk from one call to the next.
      result = SearchNext(record);
    }
    lastResult_ = result;
    return found;
  }

  TemporaryDirectory directory_;
  std::filesystem::path previous_;
  // No code the tests expect is -1, so a check made without a search fails.
  int firstResult_ = -1;
  int lastResult_ = -1;
};

TEST_F(DirectorySearchTest, ListsMatchingFilesInByteOrderOfTheirHostNames) {
  for (const char* name : {"b.mod", "C.MOD", "A.MOD", "A-B.MOD", "X.TXT", "MOD"}) {
    WriteFile(directory_ / name, "x");
  }
  using Found = std::vector<std::pair<std::string, int>>;
  // '-' (2Dh) sorts before '.' (2Eh), and the host name b.mod comes after C.MOD although it is
  // listed as B.MOD. X.TXT and the extensionless MOD do not match.
  EXPECT_EQ(SearchAll("*.MOD", 0x20),
            (Found{{"A-B.MOD", 0x20}, {"A.MOD", 0x20}, {"C.MOD", 0x20}, {"B.MOD", 0x20}}));
  EXPECT_EQ(firstResult_, 0);
  EXPECT_EQ(lastResult_, 18);
  EXPECT_EQ(SearchAll("*.mod", 0x20).size(), 4u) << "the pattern is upper-cased";
}

TEST_F(DirectorySearchTest, MaskAddsHiddenFilesAndDirectoriesOnly) {
  WriteFile(directory_ / "PLAIN.DAT", "x");
  WriteFile(directory_ / "LOCKED.DAT", "x");
  chmod((directory_ / "LOCKED.DAT").c_str(), 0444);
  WriteFile(directory_ / ".secret", "x");
  std::filesystem::create_directory(directory_ / "SUBDIR");
  const std::string hidden = DosNameFor(".secret");

  using Found = std::set<std::pair<std::string, int>>;
  // Without write permission LOCKED.DAT gains the read-only bit: 20h | 01h = 21h. Neither bit
  // filters when in the mask or left out of it, so both files are found even with mask 0.
  const Found always{{"PLAIN.DAT", 0x20}, {"LOCKED.DAT", 0x21}};
  Found withHidden = always;
  withHidden.insert({hidden, 0x22});
  Found withDirectory = always;
  withDirectory.insert({"SUBDIR", 0x10});
  Found everything = withHidden;
  everything.insert({"SUBDIR", 0x10});

  const std::vector<std::pair<std::uint8_t, Found>> cases = {
      {0x00, always},     {0x01, always},        {0x20, always},     {0x21, always},
      {0x02, withHidden}, {0x10, withDirectory}, {0x16, everything}, {0x3F, everything},
  };
  for (const auto& [mask, expected] : cases) {
    auto found = SearchAll("*.*", mask);
    EXPECT_EQ(Found(found.begin(), found.end()), expected) << "mask " << int(mask);
    // The sets drop duplicates, so the count catches an entry returned twice.
    EXPECT_EQ(found.size(), expected.size()) << "mask " << int(mask);
  }
}

TEST_F(DirectorySearchTest, NoMatchIs18AndAMissingDirectoryIs3) {
  WriteFile(directory_ / "PLAIN.DAT", "x");
  const std::vector<std::pair<std::string, int>> cases = {
      {"*.XYZ", 18}, {"NOSUCH\\*.*", 3}, {"PLAIN.DAT\\*.*", 3}, {"NOSUCH/DEEPER/*.*", 3}};
  for (const auto& [pattern, expected] : cases) {
    EXPECT_TRUE(SearchAll(pattern, 0x20).empty()) << pattern;
    EXPECT_EQ(firstResult_, expected) << pattern;
  }

  SearchRecord record{};
  ASSERT_EQ(SearchFirst("PLAIN.DAT", 0x20, record), 0);
  EXPECT_EQ(SearchNext(record), 18);
  // A further call on an ended walk gives 18 again.
  EXPECT_EQ(SearchNext(record), 18);
}

TEST_F(DirectorySearchTest, FillsSizeTimeAndDateFromADirectoryPart) {
  std::filesystem::create_directory(directory_ / "Sub");
  WriteFile(directory_ / "Sub/DATA.BIN", "12345");
  WriteFile(directory_ / "Sub/OLD.BIN", "");
  WriteFile(directory_ / "Sub/FUTURE.BIN", "");
  WriteFile(directory_ / "Sub/HUGE.BIN", "");
  std::filesystem::resize_file(directory_ / "Sub/HUGE.BIN", 5ull << 30);
  tm local{};
  local.tm_year = 2001 - 1900;
  local.tm_mon = 1;
  local.tm_mday = 3;
  local.tm_hour = 4;
  local.tm_min = 5;
  local.tm_sec = 7;
  // -1 lets mktime work out whether daylight saving time applies.
  local.tm_isdst = -1;
  const timespec modified[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  utimensat(AT_FDCWD, (directory_ / "Sub/DATA.BIN").c_str(), modified, 0);
  const timespec epoch[2] = {{0, 0}, {0, 0}};
  utimensat(AT_FDCWD, (directory_ / "Sub/OLD.BIN").c_str(), epoch, 0);
  local.tm_year = 2200 - 1900;
  const timespec future[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
  utimensat(AT_FDCWD, (directory_ / "Sub/FUTURE.BIN").c_str(), future, 0);

  // The record is packed: its fields are read by value.
  SearchRecord record{};
  ASSERT_EQ(SearchFirst("sub\\DATA.*", 0x20, record), 0);
  EXPECT_STREQ(record.name, "DATA.BIN");
  EXPECT_EQ(std::uint32_t{record.size}, 5u);
  // Hours, minutes and two-second units: 7 seconds are stored as 7 / 2 = 3.
  EXPECT_EQ(int{record.time}, (4 << 11) | (5 << 5) | 3);
  // Years count from 1980, so 2001 is 21.
  EXPECT_EQ(int{record.date}, (21 << 9) | (2 << 5) | 3);

  ASSERT_EQ(SearchFirst("SUB/OLD.BIN", 0x20, record), 0);
  EXPECT_EQ(int{record.time}, 0);
  EXPECT_EQ(int{record.date}, (1 << 5) | 1) << "times before 1980 are held to its first day";

  ASSERT_EQ(SearchFirst("SUB\\FUTURE.BIN", 0x20, record), 0);
  EXPECT_EQ(int{record.time}, (23 << 11) | (59 << 5) | 29);
  // The year has seven bits, so 127 (2107) is the largest it can hold.
  EXPECT_EQ(int{record.date}, (127 << 9) | (12 << 5) | 31)
      << "times after 2107 are held to its last";

  ASSERT_EQ(SearchFirst("SUB\\HUGE.BIN", 0x20, record), 0);
  // 5 GiB does not fit in 32 bits. The size is held to the largest value; its low 32 bits alone
  // would read as 1 GiB.
  EXPECT_EQ(std::uint32_t{record.size}, 0xFFFFFFFFu);
}

}  // namespace
