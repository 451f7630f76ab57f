// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "archive/archive.h"

// Splits DOS paths and compares the three parts: the directory keeps its closing backslash or
// colon, the base is cut to eight characters, and the extension starts at the first dot and is cut
// to four characters, dot included.
TEST(SplitFileName, DirectoryBaseAndExtension) {
  struct Case {
    const char* name;
    const char* directory;
    const char* base;
    const char* extension;
  } cases[] = {
      {"SONG.MOD", "", "SONG", ".MOD"},
      {"README", "", "README", ""},
      {"C:\\MUSIC\\SONG.MOD", "C:\\MUSIC\\", "SONG", ".MOD"},
      {"D:SONG.MOD", "D:", "SONG", ".MOD"},
      {"VERYLONGNAME.MODULE", "", "VERYLONG", ".MOD"},
      {"A.B.C", "", "A", ".B.C"},
  };
  for (const Case& c : cases) {
    SplitName parts = SplitFileName(c.name);
    EXPECT_EQ(parts.splitDir.View(), c.directory) << c.name;
    EXPECT_EQ(parts.splitName.View(), c.base) << c.name;
    EXPECT_EQ(parts.splitExt.View(), c.extension) << c.name;
  }
}
