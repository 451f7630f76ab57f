// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// Everything a tree holds as lstat and a read show it: names, kinds, modes,
// sizes, times to the nanosecond, contents and link targets.
std::string TreeState(const std::string& root) {
  std::string state;
  std::vector<std::string> paths;
  // The iterator does not descend into linked directories, so a link counts only as itself.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    paths.push_back(entry.path().string());
  }
  // The iterator does not yield the root itself. Its modification time also changes when an entry
  // is made and removed again, which the list of names alone would not show.
  paths.push_back(root);
  // Directory order is unspecified; without sorting, two states of the same tree could differ.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    struct stat status;
    // lstat describes a link itself, so a link to nowhere is recorded too instead of being
    // skipped.
    if (lstat(path.c_str(), &status) != 0) continue;
    // The access time is left out, since merely reading a file may change it.
    state += path + " " + std::to_string(status.st_mode) + " " + std::to_string(status.st_size) +
             " " + std::to_string(status.st_mtim.tv_sec) + "." +
             std::to_string(status.st_mtim.tv_nsec) + " " + std::to_string(status.st_nlink);
    if (S_ISREG(status.st_mode)) state += " " + ReadFile(path);
    if (S_ISLNK(status.st_mode)) state += " -> " + std::filesystem::read_symlink(path).string();
    state += "\n";
  }
  return state;
}

class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root / "songs");
    std::filesystem::create_directories(root / "archives");
    // Four .mod files give the four lines later tests count on. theme.txt shares its base name
    // with theme.mod and so becomes its companion, while the blank and the apostrophe call for
    // quoting in the output.
    for (const char* name : {"intro.mod", "theme.mod", "theme.txt", "my song.mod", "it's.mod"}) {
      WriteFile(songs(name), std::string("data of ") + name);
    }
  }
  std::string songs(const std::string& name) const { return root / "songs/" + name; }
  RunResult DryRun(const std::vector<std::string>& arguments) {
    std::vector<std::string> withWord = {"--dry-run"};
    withWord.insert(withWord.end(), arguments.begin(), arguments.end());
    // The program runs in songs, so "../archives" names the sibling directory.
    return RunProgramForTest(ZIPLARK_BINARY, withWord, RunOptions{root / "songs", {}, {}});
  }
  TemporaryDirectory root;
};

TEST_F(DryRunTest, EachSourceGetsOneLineAndNothingInTheDirectoriesChanges) {
  WriteFile(songs("new\nline.mod"), "a name no line holds");
  // A file under the archive's name is what turns the last verdict from "new archive" to "added to
  // the archive there".
  WriteFile(root / "archives/THEME.ZIP", "an archive of before");
  // The sources in the order of their DOS names, each with the archive's
  // name in the destination and what else goes in.
  struct Source {
    std::string shown;
    // An apostrophe is already written here as '\'', ready for the outer quotes that the lambda
    // below puts around the whole path.
    std::string archive;
    // The text starts with its own blank, so an empty one leaves no double blank after "with".
    std::string companions;
  };
  // Names are expected in shell quoting: an apostrophe closes the quotes, stands escaped and opens
  // them again, and a newline becomes \012 inside $'...', which keeps each source on one line.
  const std::vector<Source> sources = {
      {"intro.mod as INTRO.MOD", "INTRO.ZIP", ""},
      {"'it'\\''s.mod' as IT'S.MOD", "IT'\\''S.ZIP", ""},
      {"'my song.mod' as MQ7EUA~1.MOD", "MQ7EUA~1.ZIP", ""},
      {"$'new\\012line.mod' as NMLKBP~R.MOD", "NMLKBP~R.ZIP", ""},
      {"theme.mod as THEME.MOD", "THEME.ZIP", " theme.txt"},
  };
  // Verdicts pair with sources by index, so each call has to pass five of them.
  auto lines = [&](const std::string& destination, const std::vector<std::string>& verdicts) {
    std::vector<std::string> all;
    // A ">" in the destination puts every archive path in quotes: "OUT>X/" and "INTRO.ZIP" become
    // 'OUT>X/INTRO.ZIP'. Otherwise only the path with an apostrophe gets them.
    bool quoted = destination.find('>') != std::string::npos;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      std::string archive = destination + sources[i].archive;
      if (quoted || archive.find('\'') != std::string::npos) archive = "'" + archive + "'";
      all.push_back(sources[i].shown + " -> " + archive + " with" + sources[i].companions +
                    " FILE_ID.DIZ (MOD sound file): " + verdicts[i]);
    }
    return all;
  };
  const std::string notReached = "not reached: the run stops before it";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;
  };
  // The existing destination is shown as the host spells it, the missing one in upper case with
  // its backslash turned. A refusal stands on the first source's line and the others count as not
  // reached. With "txt" the roles swap: theme.mod is now the companion, and no FILE_ID.DIZ goes
  // in.
  const std::vector<Case> cases = {
      {"into a destination",
       {"mod", "../archives"},
       lines("../archives/", {"new archive", "new archive", "new archive", "new archive",
                              "added to the archive there"})},
      {"a missing destination",
       {"mod", "..\\nowhere"},
       lines("../NOWHERE/", {"refused: no directory ../NOWHERE (PKZIP 15)", notReached, notReached,
                             notReached, notReached})},
      {"a destination setup refuses",
       {"mod", "out>x"},
       lines("OUT>X/", {"refused at setup: the destination, as typed or in length (error 3)",
                        notReached, notReached, notReached, notReached})},
      {"here, with no description",
       {"txt"},
       {"theme.txt as THEME.TXT -> THEME.ZIP with theme.mod: new archive"}},
  };
  // One state serves all the cases, since none of them may change the tree.
  std::string before = TreeState(root.Path());
  for (const Case& c : cases) {
    RunResult result = DryRun(c.arguments);
    // A foreseen refusal is a result of the dry run, not a failure, so the exit code stays 0.
    EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.errors;
    EXPECT_EQ(Lines(result.output), c.lines) << c.name << "\n" << result.output;
    EXPECT_EQ(result.errors, "") << c.name;
    EXPECT_EQ(TreeState(root.Path()), before) << c.name;
  }
}

TEST_F(DryRunTest, WhatTheArchiverWouldRefuseStopsTheRunThere) {
  // The link's target is relative to archives and exists, while THEME.ZIP's target does not; both
  // kinds have to be refused.
  ASSERT_EQ(symlink("../songs/theme.txt", (root / "archives/INTRO.ZIP").c_str()), 0);
  ASSERT_EQ(symlink("/nowhere", (root / "archives/THEME.ZIP").c_str()), 0);
  // An archive that is its own source: "ziplark zip" in its own directory.
  WriteFile(songs("old.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  std::string before = TreeState(root.Path());
  RunResult linked = DryRun({"mod", "../archives"});
  std::vector<std::string> lines = Lines(linked.output);
  ASSERT_EQ(lines.size(), 4u) << linked.output;
  EXPECT_EQ(lines[0],
            "intro.mod as INTRO.MOD -> ../archives/INTRO.ZIP with FILE_ID.DIZ (MOD sound file): "
            "refused: a link or no file stands under the archive's name (PKZIP 15)");
  EXPECT_TRUE(lines[1].ends_with(": not reached: the run stops before it")) << lines[1];
  EXPECT_EQ(TreeState(root.Path()), before);

  // With the first obstacle gone the run gets as far as theme.mod, the fourth source, and meets
  // the other link. The state is taken anew because the test itself changed the tree.
  std::filesystem::remove(root / "archives/INTRO.ZIP");
  before = TreeState(root.Path());
  lines = Lines(DryRun({"mod", "../archives"}).output);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(": new archive")) << lines[0];
  EXPECT_TRUE(lines[3].starts_with("theme.mod as THEME.MOD -> ../archives/THEME.ZIP")) << lines[3];
  EXPECT_TRUE(
      lines[3].ends_with(": refused: a link or no file stands under the archive's name "
                         "(PKZIP 15)"))
      << lines[3];

  // The archive for old.zip would be old.zip, so the line has neither companions nor a
  // description.
  RunResult own = DryRun({"zip"});
  EXPECT_EQ(own.output, "old.zip as OLD.ZIP -> old.zip: left alone: it is its own archive\n");
  EXPECT_EQ(TreeState(root.Path()), before);
}

// The files that go in beside the source are no more replaced by other
// bytes than the source is: an archive holding another file of a
// companion's name stops the run there too, and the dry run says so.
TEST_F(DryRunTest, AnArchiveHoldingAnotherFileOfACompanionsNameStopsTheRunThere) {
  std::filesystem::create_directories(root / "other");
  WriteFile(root / "other/theme.txt", "other notes");
  // Changing the directory first stores the entry as plain theme.txt, without a path that would
  // keep it from matching the companion's name.
  ShellOutput("cd '" + (root / "other") + "' && zip -q ../archives/THEME.ZIP theme.txt");
  const std::string before = TreeState(root.Path());
  std::vector<std::string> lines = Lines(DryRun({"mod", "../archives"}).output);
  ASSERT_EQ(lines.size(), 4u);
  // The archive has no theme.mod; the refusal comes from theme.txt alone, "other notes" there
  // against "data of theme.txt" here.
  EXPECT_TRUE(lines[3].starts_with("theme.mod as THEME.MOD")) << lines[3];
  EXPECT_TRUE(lines[3].ends_with(
      ": refused: the archive already holds another file of this name (PKZIP 19)"))
      << lines[3];
  EXPECT_EQ(TreeState(root.Path()), before);
  // The same arguments without --dry-run check the forecast against a real run. It comes after the
  // comparison of states, because a real run may change the tree.
  RunResult run =
      RunProgramForTest(ZIPLARK_BINARY, {"mod", "../archives"}, RunOptions{root / "songs", {}, {}});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("(error 19)"), std::string::npos) << run.errors;
  EXPECT_TRUE(FileExists(songs("theme.mod")));
}

// PKZIP never replaces an entry of the file's name with other bytes; the dry
// run says so where the run would stop, and an entry of the same bytes, a
// rerun's, is no refusal.
TEST_F(DryRunTest, AnArchiveHoldingAnotherFileOfTheNameStopsTheRunThere) {
  std::filesystem::create_directories(root / "other");
  WriteFile(root / "other/intro.mod", "another intro");
  // These are the bytes SetUp gave theme.mod, so only intro.mod clashes with its archive.
  WriteFile(root / "other/theme.mod", "data of theme.mod");
  ShellOutput(
      "cd '" + (root / "other") +
      "' && zip -q ../archives/INTRO.ZIP intro.mod && zip -q ../archives/THEME.ZIP theme.mod");
  const std::string before = TreeState(root.Path());
  std::vector<std::string> lines = Lines(DryRun({"mod", "../archives"}).output);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0].ends_with(
      ": refused: the archive already holds another file of this name (PKZIP 19)"))
      << lines[0];
  // theme.mod would be accepted, but the stop at intro.mod comes first.
  EXPECT_TRUE(lines[3].ends_with(": not reached: the run stops before it")) << lines[3];
  EXPECT_EQ(TreeState(root.Path()), before);
  RunResult run =
      RunProgramForTest(ZIPLARK_BINARY, {"mod", "../archives"}, RunOptions{root / "songs", {}, {}});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.errors.find("(error 19)"), std::string::npos) << run.errors;

  // Without the clashing archive the forecast reaches theme.mod, whose equal entry is no obstacle,
  // and the real run below has to finish with 0.
  std::filesystem::remove(root / "archives/INTRO.ZIP");
  lines = Lines(DryRun({"mod", "../archives"}).output);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[3].ends_with(": added to the archive there")) << lines[3];
  EXPECT_EQ(
      RunProgramForTest(ZIPLARK_BINARY, {"mod", "../archives"}, RunOptions{root / "songs", {}, {}})
          .exitCode,
      0);
}

// Setup ends a run at once when FILE_ID.DIZ stands in the way: with 80,
// or with 5 when it is read-only; a line an earlier run left is taken over.
TEST_F(DryRunTest, AFileIdDizInTheWayStopsTheRunAtSetup) {
  struct Case {
    const char* content;
    mode_t mode;
    std::string verdict;
  };
  // The description line counts as a run's own even when cut short, as "MOD so" shows. The right
  // content does not help a read-only file, which still gives 5.
  const std::vector<Case> cases = {
      {"my own notes\n", 0644,
       "refused at setup: FILE_ID.DIZ is there already, not one a run left (error 80)"},
      {"MOD sound file\r\n", 0444, "refused at setup: FILE_ID.DIZ cannot be written (error 5)"},
      {"MOD sound file\r\n", 0644, "new archive"},
      {"MOD so", 0644, "new archive"},
  };
  for (const Case& c : cases) {
    WriteFile(songs("FILE_ID.DIZ"), c.content);
    // The mode is set after writing, since 0444 would stand in the way of the write itself.
    chmod(songs("FILE_ID.DIZ").c_str(), c.mode);
    const std::string before = TreeState(root.Path());
    std::vector<std::string> lines = Lines(DryRun({"mod"}).output);
    ASSERT_EQ(lines.size(), 4u) << c.content;
    EXPECT_EQ(lines[0],
              "intro.mod as INTRO.MOD -> INTRO.ZIP with FILE_ID.DIZ (MOD sound file): " + c.verdict)
        << c.content;
    EXPECT_EQ(TreeState(root.Path()), before) << c.content;
    // The file has to go before the next case, which could not write over the read-only one.
    std::filesystem::remove(songs("FILE_ID.DIZ"));
  }
}

TEST_F(DryRunTest, WithoutFilesOrWithoutAnExtensionItSaysSoOnStandardError) {
  const std::string before = TreeState(root.Path());
  RunResult none = DryRun({"xyz"});
  // Finding no files still ends with 0, though the message carries error 18; only the missing
  // extension below ends with 1.
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.output, "");
  EXPECT_EQ(none.errors, "ziplark: no file listed for *.XYZ here (error 18)\n");

  RunResult usage = DryRun({});
  EXPECT_EQ(usage.exitCode, 1);
  EXPECT_EQ(usage.output, "");
  EXPECT_EQ(usage.errors, "Usage: ziplark --dry-run ext [path\\Destination]\n");

  // On a terminal too it draws nothing, and hands the terminal back as it was.
  TerminalRun onTerminal =
      RunInTerminal(ZIPLARK_BINARY, {"--dry-run", "mod"}, RunOptions{root / "songs", {}, {}});
  EXPECT_EQ(onTerminal.result.exitCode, 0);
  // Terminal control sequences begin with the escape character, so its absence shows that no
  // screen was drawn.
  EXPECT_EQ(onTerminal.terminalOutput.find('\x1b'), std::string::npos) << onTerminal.terminalOutput;
  // The text is looked for in both captures together, so the check does not depend on which of
  // them received it.
  std::string shown = onTerminal.result.output + onTerminal.terminalOutput;
  EXPECT_NE(shown.find("intro.mod as INTRO.MOD -> INTRO.ZIP"), std::string::npos) << shown;
  EXPECT_TRUE(onTerminal.modeRestored);
  EXPECT_EQ(TreeState(root.Path()), before);
}

}  // namespace
