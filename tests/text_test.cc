// SPDX-License-Identifier: MIT
#include "runtime/text.h"

#include <gtest/gtest.h>

// Checks that Text cuts what is stored, appended or converted at its capacity, compares unsigned
// bytes across capacities, and upper-cases ASCII letters only.
TEST(Text, StoringALongerValueKeepsItsFirstCharacters) {
  Text<3> ext("MODULE");
  EXPECT_EQ(ext.View(), "MOD");
  Text<8> name("SONG");
  name.Append(".MODULE");
  EXPECT_EQ(name.View(), "SONG.MOD");
  Text<12> copy(Text<255>("ABCDEFGHIJKLMNOP"));
  EXPECT_EQ(copy.View(), "ABCDEFGHIJKL");
}

TEST(Text, ComparesBytesUnsignedWithAPrefixFirst) {
  // The minus is 2Dh and the dot 2Eh, so A-B.MOD comes first.
  EXPECT_LT(Text<12>("A-B.MOD"), Text<12>("A.MOD"));
  EXPECT_LT(Text<12>("A.MOD"), Text<12>("A1.MOD"));
  EXPECT_LT(Text<12>("SONG"), Text<12>("SONG.MOD"));
  EXPECT_LT(Text<12>("Z.MOD"), Text<12>("\x80.MOD"));  // 80h sorts above every ASCII byte
  EXPECT_EQ(Text<12>("A.MOD"), Text<80>("A.MOD"));
}

TEST(Text, UpperCasesOnlyAsciiLetters) {
  Text<255> work("mod d:\\arc\x84\x81{z}");
  work.UpperCase();
  EXPECT_EQ(work.View(), "MOD D:\\ARC\x84\x81{Z}");
}
