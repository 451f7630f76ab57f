// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "filelist/file_list.h"

namespace {

// Checks that SortSlots puts names in plain unsigned byte order. Sorted copies the names into
// slots 1 to n of the table, gives SortSlots a stack with one part per name, and reads the same
// slots back. The table is static and keeps entries of earlier calls, so just those n slots count,
// and n must fit in 16 signed bits. ByteOrder works out the expected order with std::sort.
std::vector<std::string> Sorted(const std::vector<std::string>& names) {
  static FileNameTable table;
  for (std::size_t i = 0; i < names.size(); ++i)
    table[static_cast<int>(i) + 1] = std::string_view(names[i]);
  std::vector<SortPart> stack(names.size());
  SortSlots(table, static_cast<std::int16_t>(names.size()), stack.data());
  std::vector<std::string> result;
  for (std::size_t i = 0; i < names.size(); ++i) {
    result.emplace_back(table[static_cast<int>(i) + 1].View());
  }
  return result;
}

// What `LC_ALL=C sort` gives: unsigned bytes, a prefix first.
std::vector<std::string> ByteOrder(std::vector<std::string> names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  });
  return names;
}

// Bases of 1 to 8 characters. The alphabet has '-', which sorts just before the '.' of the
// extension, and two bytes above 0x7F, which a comparison of signed chars would put first.
std::vector<std::string> RandomNames(std::mt19937& random, int count) {
  const std::string alphabet = "AB-_19~\x80\xe9";
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) {
    std::string base;
    int length = 1 + static_cast<int>(random() % 8);
    for (int c = 0; c < length; ++c) base += alphabet[random() % alphabet.size()];
    names.push_back(base + ".MOD");
  }
  return names;
}

}  // namespace

TEST(SortNames, ByteOrderExamples) {
  // '-' (0x2D) comes before '.' (0x2E), and '.' before '1' (0x31), hence A-B, A, A1. Digits count
  // as characters, not numbers: SONG10 precedes SONG2.
  EXPECT_EQ(Sorted({"B.MOD", "AZ.MOD", "SONG2.MOD", "SONG10.MOD", "A1.MOD", "A.MOD", "A-B.MOD"}),
            (std::vector<std::string>{"A-B.MOD", "A.MOD", "A1.MOD", "AZ.MOD", "B.MOD", "SONG10.MOD",
                                      "SONG2.MOD"}));
  EXPECT_EQ(Sorted({"ONLY.MOD"}), std::vector<std::string>{"ONLY.MOD"});
}

TEST(SortNames, AgreesWithByteSortOnRandomAndAdversarialTables) {
  // The fixed seed gives the same tables on each run, so a failure can be repeated.
  std::mt19937 random(1995);
  std::vector<std::vector<std::string>> tables;
  for (int size : {2, 3, 10, 257, 3000}) tables.push_back(RandomNames(random, size));
  std::vector<std::string> full = RandomNames(random, 3000);
  std::vector<std::string> ascending = ByteOrder(full);
  tables.push_back(ascending);
  tables.push_back(std::vector<std::string>(ascending.rbegin(), ascending.rend()));
  // Equal keys throughout, then just two values: like sorted and reversed input, these can
  // unbalance a sort that works by partitioning.
  tables.push_back(std::vector<std::string>(3000, "SAME.MOD"));
  std::vector<std::string> twoValues;
  for (int i = 0; i < 3000; ++i) twoValues.push_back(i % 2 ? "B.MOD" : "A.MOD");
  tables.push_back(twoValues);
  for (const auto& table : tables) EXPECT_EQ(Sorted(table), ByteOrder(table)) << table.size();
}
