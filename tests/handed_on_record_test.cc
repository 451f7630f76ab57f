// SPDX-License-Identifier: MIT
#include "dosview/handed_on_record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::literals;

// Checks the text form of a record made of a device, an inode, a list of numbers and string
// fields. HandedOnText writes it and ParsedHandedOn reads it back, given the same format line and
// the count of numbers that follow device and inode. The tests make the round trip, pin the exact
// bytes, then offer texts that differ from a good one in small ways.
constexpr std::string_view Format = "ziplark test record 1";

TEST(HandedOnRecordTest, AnyFieldWithoutAZeroByteComesBackAsItWent) {
  const std::vector<std::vector<std::string>> fieldSets = {
      {},
      {""},
      {"SONG.MOD", "song.mod"},
      {"two\nlines", "a b c", "\xff\xfe", "ends with a newline\n", ""},
  };
  for (const std::vector<std::string>& fields : fieldSets) {
    const HandedOnRecord record{
        64769, 18446744073709551615ULL, {0, 7, 18446744073709551615ULL}, fields};
    // The 3 counts the numbers after device and inode. The last of them is 2^64 - 1, so a signed
    // or narrower type on the way would change it.
    const auto parsed = ParsedHandedOn(HandedOnText(Format, record), Format, 3);
    ASSERT_TRUE(parsed.has_value()) << fields.size();
    EXPECT_EQ(parsed->device, record.device);
    EXPECT_EQ(parsed->inode, record.inode);
    EXPECT_EQ(parsed->numbers, record.numbers);
    EXPECT_EQ(parsed->fields, fields);
  }
}

TEST(HandedOnRecordTest, TheTextIsTheFormatLineTheNumbersAndZeroEndedFields) {
  const HandedOnRecord record{1, 2, {3}, {"a", "b c"}};
  // The s suffix keeps the zero bytes: as a plain C string the literal would end after the a.
  EXPECT_EQ(HandedOnText(Format, record), "ziplark test record 1\n1 2 3\na\0b c\0"s);
}

TEST(HandedOnRecordTest, ATextOfAnyOtherShapeIsNoRecord) {
  const std::string_view texts[] = {
      "",
      "ziplark test record 1",
      "ziplark test record 1\n",
      "ziplark test record 1\n1 2 3",
      "ziplark test record 10\n1 2 3\n",
      "ziplark test record 2\n1 2 3\n",
      "ziplark other record 1\n1 2 3\n",
      "ziplark test record 1\n1 2\n",
      "ziplark test record 1\n1 2 3 4\n",
      "ziplark test record 1\n1  2 3\n",
      "ziplark test record 1\n 1 2 3\n",
      "ziplark test record 1\n1 2 3 \n",
      "ziplark test record 1\n1 2 -3\n",
      "ziplark test record 1\n1 2 +3\n",
      "ziplark test record 1\n1 2 x\n",
      "ziplark test record 1\n1 2 18446744073709551616\n",
      "ziplark test record 1\n1 2 3\nno zero byte",
      "ziplark test record 1\n1 2 3\na\0trailing"sv,
  };
  for (const std::string_view text : texts) {
    EXPECT_FALSE(ParsedHandedOn(text, Format, 1).has_value()) << text;
  }
  // The accepted twin of the texts above: their refusal comes from their shape, not from a wrong
  // Format or count.
  EXPECT_TRUE(ParsedHandedOn("ziplark test record 1\n1 2 3\n", Format, 1).has_value());
}

}  // namespace
