// SPDX-License-Identifier: MIT
#include "doscmd/attrib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// Tests ATTRIB at two levels: the argument parser is called directly, and the whole command is run
// through the DOSCMD binary. The command tests create files with known permissions in a temporary
// directory, which is also the working directory of the run, and then compare exit code, output or
// the permission bits left on disk.
RunResult RunAttribCommand(const TemporaryDirectory& directory,
                           const std::vector<std::string>& arguments) {
  std::vector<std::string> line = {"/C", "ATTRIB"};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return RunProgramForTest(DOSCMD_BINARY, line, RunOptions{directory.Path(), {}, {}});
}

unsigned PermissionsOf(const std::string& path) {
  struct stat status;
  // One more than the largest masked value, so a file that cannot be read never equals a real set
  // of permissions.
  if (stat(path.c_str(), &status) != 0) return 07777 + 1;
  return status.st_mode & 07777;
}

TEST(AttribArgumentsTest, OptionsAndFilespec) {
  struct Case {
    std::vector<std::string> words;
    AttribParse result;
    AttribChange readOnly;
    bool hiddenOrSystem;
    std::string filespec;
  };
  // The archive options parse but leave no trace in the request. No words at all mean "*.*", while
  // an option without a name is an error. A word that merely starts like an option counts as a
  // filespec: "-X.MOD" is accepted, and "+X" followed by "A" is one parameter too many.
  const std::vector<Case> cases = {
      {{"-R", "SONG.MOD"}, AttribParse::Done, AttribChange::Clear, false, "SONG.MOD"},
      {{"+r", "+A", "*.MOD"}, AttribParse::Done, AttribChange::Set, false, "*.MOD"},
      {{"-a", "X"}, AttribParse::Done, AttribChange::Keep, false, "X"},
      {{"+H", "X"}, AttribParse::Done, AttribChange::Keep, true, "X"},
      {{"-R", "-s", "X"}, AttribParse::Done, AttribChange::Clear, true, "X"},
      {{}, AttribParse::Done, AttribChange::Keep, false, "*.*"},
      {{"-R"}, AttribParse::MissingFilespec, AttribChange::Clear, false, ""},
      {{"-R", "A", "B"}, AttribParse::TooManyParameters, AttribChange::Clear, false, "A"},
      {{"-R", "-X.MOD"}, AttribParse::Done, AttribChange::Clear, false, "-X.MOD"},
      {{"+X", "A"}, AttribParse::TooManyParameters, AttribChange::Keep, false, ""},
      {{"-R", "/ABS/SONG.MOD"}, AttribParse::Done, AttribChange::Clear, false, "/ABS/SONG.MOD"},
  };
  for (const Case& test : cases) {
    AttribRequest request;
    std::string badWord;
    const std::string shown = test.words.empty() ? "(none)" : test.words.front();
    ASSERT_EQ(ParseAttribArguments(test.words, request, badWord), test.result) << shown;
    // After a failed parse only the result is compared, so the remaining columns of those rows are
    // not checked.
    if (test.result == AttribParse::Done) {
      EXPECT_EQ(request.readOnly, test.readOnly) << shown;
      EXPECT_EQ(request.hiddenOrSystem, test.hiddenOrSystem) << shown;
      EXPECT_EQ(request.filespec, test.filespec) << shown;
    }
  }
}

class AttribTest : public ::testing::Test {
 protected:
  void Make(const std::string& name, unsigned permissions) {
    WriteFile(directory_ / name, name);
    // The umask can take bits away when a file is created, so the exact permissions are set
    // afterwards.
    chmod((directory_ / name).c_str(), permissions);
  }
  TemporaryDirectory directory_;
};

// Clearing read-only adds the owner's write bit alone, 0444 to 0644, and setting it removes all
// three write bits, 0666 to 0444. The two are therefore not inverses. The archive options must
// leave the mode as it was.
TEST_F(AttribTest, MinusRGivesTheOwnerWriteBackAndPlusRTakesAllWritesAway) {
  Make("song.mod", 0444);
  Make("TUNE.MOD", 0666);
  EXPECT_EQ(RunAttribCommand(directory_, {"-R", "SONG.MOD"}).exitCode, 0);
  EXPECT_EQ(PermissionsOf(directory_ / "song.mod"), 0644u);
  EXPECT_EQ(RunAttribCommand(directory_, {"+R", "tune.mod"}).exitCode, 0);
  EXPECT_EQ(PermissionsOf(directory_ / "TUNE.MOD"), 0444u);
  EXPECT_EQ(RunAttribCommand(directory_, {"-A", "+A", "TUNE.MOD"}).exitCode, 0);
  EXPECT_EQ(PermissionsOf(directory_ / "TUNE.MOD"), 0444u);
}

TEST_F(AttribTest, WildcardsAndPathsMatchDosNames) {
  std::filesystem::create_directory(directory_ / "sub");
  // The mode of a new directory depends on the umask, so it is recorded here instead of being
  // assumed.
  const unsigned directoryPermissions = PermissionsOf(directory_ / "sub");
  // The names mix upper and lower case, and one is longer than DOS allows, yet "*.MOD" has to
  // match it too. The three calls below also cover both path separators and the "?" wildcard.
  for (const std::string name :
       {"a.mod", "B.MOD", "c.txt", "sub/d.mod", "sub/e.txt", "a long name.mod"}) {
    Make(name, 0644);
  }
  EXPECT_EQ(RunAttribCommand(directory_, {"+R", "*.MOD"}).exitCode, 0);
  EXPECT_EQ(RunAttribCommand(directory_, {"+R", "SUB\\*.MOD"}).exitCode, 0);
  EXPECT_EQ(RunAttribCommand(directory_, {"+R", "sub/E.TX?"}).exitCode, 0);
  for (const std::string name : {"a.mod", "B.MOD", "a long name.mod", "sub/d.mod", "sub/e.txt"}) {
    EXPECT_EQ(PermissionsOf(directory_ / name), 0444u) << name;
  }
  EXPECT_EQ(PermissionsOf(directory_ / "c.txt"), 0644u);
  EXPECT_EQ(PermissionsOf(directory_ / "sub"), directoryPermissions)
      << "directories stay as they are";
}

// R appears for 0444 and not for 0644, A appears for both files, and names stored in lower case
// are listed in upper case.
TEST_F(AttribTest, ListsAttributesWithoutAnOption) {
  Make("song.mod", 0444);
  Make("song.txt", 0644);
  const RunResult run = RunAttribCommand(directory_, {"SONG.*"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.output, "A    R     SONG.MOD\r\nA          SONG.TXT\r\n");
}

TEST_F(AttribTest, HiddenAndSystemCannotBeChanged) {
  Make("SONG.MOD", 0444);
  for (const std::string option : {"+H", "-H", "+S", "-s"}) {
    // The -R comes along to show that the refusal precedes any change: had it been carried out,
    // 0444 would have become 0644.
    const RunResult run = RunAttribCommand(directory_, {"-R", option, "SONG.MOD"});
    EXPECT_EQ(run.exitCode, 1) << option;
    EXPECT_EQ(run.output, "Hidden and system attributes cannot be changed on Linux\r\n") << option;
  }
  EXPECT_EQ(PermissionsOf(directory_ / "SONG.MOD"), 0444u) << "nothing changed";
}

// A leading dot makes a file hidden. The wildcard still matches it, but it is only reported and
// skipped, and the run goes on to the other file and exits with 0.
TEST_F(AttribTest, HiddenFilesAreNotReset) {
  Make(".hidden.mod", 0644);
  Make("SHOWN.MOD", 0644);
  const RunResult run = RunAttribCommand(directory_, {"+R", "*.MOD"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.output.find("Not resetting hidden file - "), std::string::npos);
  EXPECT_EQ(PermissionsOf(directory_ / ".hidden.mod"), 0644u);
  EXPECT_EQ(PermissionsOf(directory_ / "SHOWN.MOD"), 0444u);
}

// A missing directory gets its own message, different from that for a missing file, and both exit
// with 1. The filespec is repeated as it was typed.
TEST_F(AttribTest, NoMatchIsFileNotFound) {
  Make("SONG.MOD", 0644);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NONE.MOD", "File not found - NONE.MOD\r\n"},
      {"*.TXT", "File not found - *.TXT\r\n"},
      {"SONGS.MOD", "File not found - SONGS.MOD\r\n"},
      {"NODIR\\SONG.MOD", "Path not found - NODIR\\SONG.MOD\r\n"},
  };
  for (const auto& [filespec, message] : cases) {
    const RunResult run = RunAttribCommand(directory_, {"-R", filespec});
    EXPECT_EQ(run.exitCode, 1) << filespec;
    EXPECT_EQ(run.output, message) << filespec;
  }
}

// What a link names, and a file with another name, would change wherever they
// lie: ATTRIB leaves them alone unless they already are as asked.
TEST_F(AttribTest, NeverChangesAFileThroughAnotherName) {
  struct Case {
    const char* option;
    unsigned permissions;
    bool symbolic;
    int exitCode;
  };
  // The rows with exit code 0 ask for what already holds: 0644 has the owner's write bit, and 0444
  // has no write bit at all. The other four would need a change, so they are denied and the
  // target's mode must stay.
  const std::vector<Case> cases = {
      {"-R", 0444, true, 1},  {"+R", 0644, true, 1},  {"-R", 0644, true, 0},
      {"-R", 0444, false, 1}, {"+R", 0644, false, 1}, {"+R", 0444, false, 0},
  };
  // The targets lie outside the directory ATTRIB runs in, so a change made through the link would
  // show up there. Hard links need both directories on one file system.
  TemporaryDirectory elsewhere;
  for (const Case& c : cases) {
    const std::string target = elsewhere / "t.dat";
    WriteFile(target, "outside");
    chmod(target.c_str(), c.permissions);
    if (c.symbolic) {
      ASSERT_EQ(symlink(target.c_str(), (directory_ / "link.mod").c_str()), 0);
    } else {
      ASSERT_EQ(link(target.c_str(), (directory_ / "link.mod").c_str()), 0);
    }
    const RunResult run = RunAttribCommand(directory_, {c.option, "LINK.MOD"});
    const std::string shown = std::string(c.option) + (c.symbolic ? " symbolic " : " hard ");
    EXPECT_EQ(run.exitCode, c.exitCode) << shown << c.permissions;
    EXPECT_EQ(run.output, c.exitCode == 0 ? "" : "Access denied - LINK.MOD\r\n") << shown;
    EXPECT_EQ(PermissionsOf(target), c.permissions) << shown;
    // Both names go before the next case, because symlink and link fail when the new name already
    // exists.
    unlink((directory_ / "link.mod").c_str());
    unlink(target.c_str());
  }
}

}  // namespace
