// SPDX-License-Identifier: MIT
#include "setup/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/setup_job.h"

namespace {

// Checks how the command tail is split into arguments, how a destination is shown, and how
// descriptions are looked up and recognised. SetCommandTailText and SetCommandTail store the tail
// that ArgumentCount and Argument read afterwards, so it must be set first and stays until the
// next call. Arguments count from 1. The destination and description tests do not use the tail.
std::vector<std::string> SplitArguments(const std::string& tail) {
  SetCommandTailText(tail);
  std::vector<std::string> arguments;
  for (int n = 1; n <= ArgumentCount(); ++n) arguments.emplace_back(Argument(n).View());
  return arguments;
}

}  // namespace

TEST(CommandLine, SplitsAtEveryByteUpToBlankAndIgnoresQuotes) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(SplitArguments(""), Words{});
  EXPECT_EQ(SplitArguments("  \t "), Words{});
  EXPECT_EQ(SplitArguments(" mod  d:\\arc "), (Words{"mod", "d:\\arc"}));
  EXPECT_EQ(SplitArguments("mod\td:\\arc"), (Words{"mod", "d:\\arc"}));
  EXPECT_EQ(SplitArguments("mod\x01x\x1fy"), (Words{"mod", "x", "y"}));
  // Quotes are ordinary characters here: they stay in the words and do not hold "my dir" together.
  EXPECT_EQ(SplitArguments("mod \"my dir\""), (Words{"mod", "\"my", "dir\""}));
  // The tail set just above has three words, so number 5 is past the end and reads as empty.
  EXPECT_EQ(std::string(Argument(5).View()), "");
}

TEST(CommandLine, ArgumentsArriveInCodePage437) {
  char program[] = "ziplark";
  char first[] = "mod";
  char second[] = "d:\\m\xc3\xbcsik";  // "müsik" in UTF-8
  char* argv[] = {program, first, second};
  SetCommandTail(3, argv);
  // The program name is not counted, so the path is argument 2. The two UTF-8 bytes of the umlaut
  // become the single byte 0x81.
  EXPECT_EQ(Argument(2).View(), "d:\\m\x81sik");
}

TEST(ShownDestination, FirstRuleThatFits) {
  // A lone backslash has its own name; cutting it like the trailing ones below would leave nothing
  // to show.
  EXPECT_EQ(ShownDestination(Text<255>("\\")).View(), "Root");
  EXPECT_EQ(ShownDestination(Text<255>("D:\\ARC\\")).View(), "D:\\ARC");
  EXPECT_EQ(ShownDestination(Text<255>("D:\\")).View(), "D:");
  EXPECT_EQ(ShownDestination(Text<255>("Current")).View(), "Current");
}

TEST(DescriptionTable, MatchesTheExactKeyOnly) {
  EXPECT_EQ(DescriptionFor(Text<3>("MOD")).View(), "MOD sound file");
  EXPECT_EQ(DescriptionFor(Text<3>("DL")).View(), "DL (Marnelquist [DL-VIEW]) animation file");
  EXPECT_EQ(DescriptionFor(Text<3>("AU")).View(), "AU (Sun) sound file");
  // AUX begins with the known key AU but must not match it. Wildcards and lower case find nothing
  // either.
  EXPECT_TRUE(DescriptionFor(Text<3>("AUX")).Empty());
  EXPECT_TRUE(DescriptionFor(Text<3>("M?D")).Empty());
  EXPECT_TRUE(DescriptionFor(Text<3>("mod")).Empty());
}

TEST(DescriptionTable, RecognisesAFileAnEarlierRunLeft) {
  // The whole content must be one known description followed by CR LF. A bare LF, a further line
  // or other text makes it a file that is not recognised.
  EXPECT_TRUE(IsDescriptionFile("MOD sound file\r\n"));
  EXPECT_FALSE(IsDescriptionFile("MOD sound file\n"));
  EXPECT_FALSE(IsDescriptionFile("MOD sound file\r\nmore\r\n"));
  EXPECT_FALSE(IsDescriptionFile("My own notes\r\n"));
}
