// SPDX-License-Identifier: MIT
#include "dosview/dos_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dosview/held_names.h"
#include "support/run_binary.h"

namespace {

struct NameCase {
  const char* hostName;
  const char* dosName;
};

// The aliases below were worked out by hand from the documented rule (FNV-1a
// over the base, folded to 30 bits), not by running the code under test.
TEST(DosNameForTest, GivesEachHostNameItsDosName) {
  const NameCase cases[] = {
      {"SONG.MOD", "SONG.MOD"},
      {"song.mod", "SONG.MOD"},
      {"Readme", "README"},
      {"12345678.123", "12345678.123"},
      {"a-b_c!{}.~$%", "A-B_C!{}.~$%"},
      {"caf\xc3\xa9.mod", "CAF\x82.MOD"},    // é is 82h
      {"na\xc3\xafve.txt", "NA\x8bVE.TXT"},  // ï is 8Bh, not upper-cased
      {"com0.txt", "COM0.TXT"},
      {"console.sys", "CONSOLE.SYS"},
      {"my song.mod", "MQ7EUA~1.MOD"},       // a space
      {"verylongname.txt", "VPG3O1~D.TXT"},  // base too long
      {"a.b.c", "A88NT8~C.C"},               // several dots: the last extension
      {"archive.tar.gz", "AJ989P~Q.GZ"},
      {"Makefile.backup", "MEDAV5~3.BAC"},          // extension cut to three
      {"\303\234ber long.txt", "\2321F1GK~R.TXT"},  // first character non-ASCII (Ü, 9Ah)
      {"\xc3\xb8.txt", "T6PRJF~U.TXT"},             // ø has no code page 437 form
      {"\xe6\x97\xa5\xe6\x9c\xac", "_FIDRI~J"},     // nothing valid at all
      {"\xff\xfe.mod", "M81TEO~J.MOD"},             // not UTF-8
      {"nul.mod", "N6N4N1~0.MOD"},
      {"con.mod", "CO8RKA~8.MOD"},
      {"CON", "CPMFQ3~B"},
      {"lpt9.txt", "LLIT6M~1.TXT"},
      {"clock$", "C548MR~P"},
      {".hidden", "H0HP7E~7.HID"},  // leading dot
      {"song.", "S8LQUG~K"},        // empty extension
      {"file.+++", "FLEKLQ~1"},     // no valid character in the extension
      {"x y", "X5CKDS~N"},
      {"...", "_HT99O~F"},
      {"-a.mod", "AICR20~Q.MOD"},  // a leading "-" would read as an option
      {"--.mod", "MGCQ78~F.MOD"},  // nor does an alias begin with one
      {"a-.mod", "A-.MOD"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(DosNameFor(c.hostName), c.dosName) << c.hostName;
  }
}

TEST(DosNameForTest, AliasesFollowTheBaseAndTheLastExtension) {
  EXPECT_EQ(AliasFor("my song.mod", 2), "MB7PKB~G.MOD");  // FNV-1a over 01h and the base
  EXPECT_EQ(AliasFor("long name.mod", 2), "LGKNCQ~V.MOD");
  EXPECT_EQ(AliasFor("song", 2), "SS321P~C");
  // Names that share a base share the alias's base, so they stay together.
  EXPECT_EQ(AliasFor("my song.txt", 1), "MQ7EUA~1.TXT");
  // A valid name has an alias too, used when it clashes.
  EXPECT_EQ(AliasFor("Song.mod", 1), "S8OMM9~M.MOD");
}

TEST(DosNameForTest, KnowsValidEightDotThreeNames) {
  const std::pair<const char*, bool> cases[] = {
      {"A", true},       {"ABCDEFGH.ABC", true}, {"\x80\xff.\xe5", true}, {"", false},
      {".", false},      {".A", false},          {"A.", false},           {"ABCDEFGHI", false},
      {"A.ABCD", false}, {"A.B.C", false},       {"A B", false},          {"a.txt", false},
      {"A+B", false},    {"A\x01", false},       {"A?", false},           {"A*", false},
  };
  for (const auto& [name, valid] : cases) EXPECT_EQ(IsValidDosName(name), valid) << name;
}

TEST(DosAttributesOfTest, FollowsTheHostModeAndName) {
  EXPECT_EQ(DosAttributesOf("song.mod", S_IFREG | 0644), ArchiveAttribute);
  EXPECT_EQ(DosAttributesOf(".song.mod", S_IFREG | 0444),
            ReadOnlyAttribute | HiddenAttribute | ArchiveAttribute);
  EXPECT_EQ(DosAttributesOf("sub", S_IFDIR | 0755), DirectoryAttribute);
  EXPECT_EQ(DosAttributesOf("pipe", S_IFIFO | 0644), SystemAttribute);
}

void MakeFiles(const TemporaryDirectory& directory, const std::vector<std::string>& names) {
  for (const std::string& name : names) WriteFile(directory / name, name);
}

// host name -> DOS name of every listed entry, in listing order.
std::vector<std::pair<std::string, std::string>> ListedNames(const std::string& directory) {
  std::vector<DosEntry> entries;
  EXPECT_EQ(ListDosDirectory(directory, entries), 0);
  std::vector<std::pair<std::string, std::string>> names;
  for (const DosEntry& entry : entries) names.emplace_back(entry.hostName, entry.dosName);
  return names;
}

TEST(ListDosDirectoryTest, ListsFilesAndDirectoriesWithTheirAttributes) {
  TemporaryDirectory directory;
  WriteFile(directory / "song.mod", "abc");
  WriteFile(directory / "readme.txt", "");
  chmod((directory / "readme.txt").c_str(), 0444);
  WriteFile(directory / ".hidden", "");
  mkdir((directory / "sub").c_str(), 0755);
  ASSERT_EQ(mkfifo((directory / "pipe").c_str(), 0644), 0);
  ASSERT_EQ(symlink("nowhere", (directory / "dangling").c_str()), 0);
  ASSERT_EQ(symlink("song.mod", (directory / "link.mod").c_str()), 0);

  std::vector<DosEntry> entries;
  ASSERT_EQ(ListDosDirectory(directory.Path(), entries), 0);
  ASSERT_EQ(entries.size(), 5u);
  const struct {
    const char* hostName;
    const char* dosName;
    std::uint8_t attributes;
    std::uint64_t size;
  } expected[] = {
      {".hidden", "H0HP7E~7.HID", HiddenAttribute | ArchiveAttribute, 0},
      {"link.mod", "LINK.MOD", ArchiveAttribute, 3},
      {"readme.txt", "README.TXT", ReadOnlyAttribute | ArchiveAttribute, 0},
      {"song.mod", "SONG.MOD", ArchiveAttribute, 3},
      {"sub", "SUB", DirectoryAttribute, 0},
  };
  for (std::size_t index = 0; index < entries.size(); ++index) {
    EXPECT_EQ(entries[index].hostName, expected[index].hostName);
    EXPECT_EQ(entries[index].dosName, expected[index].dosName);
    EXPECT_EQ(entries[index].attributes, expected[index].attributes) << entries[index].hostName;
    EXPECT_EQ(entries[index].size, expected[index].size) << entries[index].hostName;
  }
  EXPECT_NE(entries[3].modified, 0);
}

TEST(ListDosDirectoryTest, MissingDirectoryIsPathNotFound) {
  TemporaryDirectory directory;
  std::vector<DosEntry> entries;
  EXPECT_EQ(ListDosDirectory(directory / "none", entries), 3);
  WriteFile(directory / "file", "");
  EXPECT_EQ(ListDosDirectory(directory / "file", entries), 3);
}

struct ClashCase {
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> listed;
};

TEST(ListDosDirectoryTest, SettlesClashesByOwnFormThenBytesThenAliases) {
  const ClashCase cases[] = {
      {{"song.mod", "Song.mod", "SONG.MOD"},
       {{"SONG.MOD", "SONG.MOD"}, {"Song.mod", "S8OMM9~M.MOD"}, {"song.mod", "S8LQUG~K.MOD"}}},
      {{"song.mod", "Song.mod"}, {{"Song.mod", "SONG.MOD"}, {"song.mod", "S8LQUG~K.MOD"}}},
      // One base, extensions that cut to the same three: alias, second alias,
      // third alias (none is left out).
      {{"long name.mod3", "long name.mod", "long name.mod2"},
       {{"long name.mod", "LP6RKV~2.MOD"},
        {"long name.mod2", "LGKNCQ~V.MOD"},
        {"long name.mod3", "LDE6SR~3.MOD"}}},
      // A host name that is another entry's alias takes it, even when that
      // entry comes first by bytes; the other one moves on.
      {{"my song.mod", "MQ7EUA~1.MOD"},
       {{"MQ7EUA~1.MOD", "MQ7EUA~1.MOD"}, {"my song.mod", "MB7PKB~G.MOD"}}},
      {{"!8UB0D~7.TXT", "!!!!!!!!!.txt"},
       {{"!!!!!!!!!.txt", "!3S1J3~V.TXT"}, {"!8UB0D~7.TXT", "!8UB0D~7.TXT"}}},
      // Device names and names of one base that do not clash keep their aliases.
      {{"nul.mod", "my song.mod", "my song.txt"},
       {{"my song.mod", "MQ7EUA~1.MOD"},
        {"my song.txt", "MQ7EUA~1.TXT"},
        {"nul.mod", "N6N4N1~0.MOD"}}},
  };
  for (const ClashCase& c : cases) {
    TemporaryDirectory directory;
    MakeFiles(directory, c.files);
    EXPECT_EQ(ListedNames(directory.Path()), c.listed) << c.files.front();
  }
}

// A DOS path naming a host path: drive, then the components upper-cased.
std::string DosPathOf(const std::string& hostPath) {
  std::string dosPath = "C:";
  for (char c : hostPath) {
    dosPath.push_back(c == '/' ? '\\'
                               : (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c));
  }
  return dosPath;
}

class ResolveDosPathTest : public testing::Test {
 protected:
  void SetUp() override {
    MakeFiles(directory_,
              {"SONG.MOD", "Song.mod", "song.mod", "readme.txt", "my song.mod", "caf\xc3\xa9.mod",
               "long name.mod", "long name.mod2", ".hidden", "a1.zip", "A1.Zip"});
    mkdir((directory_ / "sub").c_str(), 0755);
    WriteFile(directory_ / "sub/inner.txt", "");
    mkfifo((directory_ / "pipe").c_str(), 0644);
  }
  TemporaryDirectory directory_;
};

struct ResolveCase {
  const char* dosPath;  // below the test directory
  int result;
  const char* hostPath;  // below the test directory; "" for none
};

TEST_F(ResolveDosPathTest, ResolvesThroughNamesCaseAndAliases) {
  const ResolveCase cases[] = {
      {"\\SONG.MOD", 0, "SONG.MOD"},
      {"\\song.MOD", 0, "SONG.MOD"},  // case-insensitive: first by bytes
      {"\\README.TXT", 0, "readme.txt"},
      {"\\S8OMM9~M.MOD", 0, "Song.mod"},  // alias
      {"\\s8lqug~k.mod", 0, "song.mod"},
      {"\\MQ7EUA~1.MOD", 0, "my song.mod"},
      {"\\MB7PKB~G.MOD", 0, "my song.mod"},  // second alias, though not shown
      {"\\my song.mod", 0, "my song.mod"},   // the host name itself
      {"\\CAF\x82.MOD", 0, "caf\xc3\xa9.mod"},
      {"\\LP6RKV~2.MOD", 0, "long name.mod"},
      {"\\LGKNCQ~V.MOD", 0, "long name.mod2"},  // the one the view shows under it
      {"\\H0HP7E~7.HID", 0, ".hidden"},
      {"/SUB/INNER.TXT", 0, "sub/inner.txt"},
      {"\\SUB\\..\\.\\README.TXT", 0, "readme.txt"},
      {"\\SUB", 0, "sub"},
      {"\\SUB\\", 0, "sub"},
      {"\\SUB\\NEW.TXT", 2, "sub/NEW.TXT"},
      {"\\New.Txt", 2, "New.Txt"},  // created as spelled
      {"\\A1.ZIP", 0, "A1.Zip"},    // few letters: each spelling tried, first by bytes
      {"\\B1.ZIP", 2, "B1.ZIP"},
      {"\\PIPE", 2, "PIPE"},  // the FIFO is not in the view
      {"\\pipe", 5, ""},      // and its name cannot be created over
      {"\\*.MOD", 2, ""},
      {"\\SONG.MO?", 2, ""},
      {"\\NOSUCH\\SONG.MOD", 3, ""},
      {"\\README.TXT\\SONG.MOD", 3, ""},
      {"\\*\\INNER.TXT", 3, ""},
  };
  const std::string base = DosPathOf(directory_.Path());
  for (const ResolveCase& c : cases) {
    ResolvedPath resolved;
    EXPECT_EQ(ResolveDosPath(base + c.dosPath, resolved), c.result) << c.dosPath;
    const std::string expected = *c.hostPath ? directory_ / c.hostPath : std::string();
    EXPECT_EQ(resolved.hostPath, expected) << c.dosPath;
    EXPECT_EQ(resolved.exists, c.result == 0) << c.dosPath;
  }
}

TEST_F(ResolveDosPathTest, DriveAndRootNameTheRootAndRelativePathsTheCurrentDirectory) {
  ResolvedPath resolved;
  EXPECT_EQ(ResolveDosPath("C:", resolved), 0);
  EXPECT_EQ(resolved.hostPath, "/");
  EXPECT_EQ(ResolveDosPath("d:\\..", resolved), 0);
  EXPECT_EQ(resolved.hostPath, "/");

  char saved[PATH_MAX];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir((directory_ / "sub").c_str()), 0);
  const std::string leaf = directory_.Path().substr(directory_.Path().rfind('/') + 1);
  const std::pair<std::string, std::string> cases[] = {
      {"INNER.TXT", "inner.txt"},
      {".\\INNER.TXT", "inner.txt"},
      {"..\\SONG.MOD", "../SONG.MOD"},
      {"..\\..\\" + leaf + "\\SUB\\INNER.TXT", "../../" + leaf + "/sub/inner.txt"},
      {"\\" + DosPathOf(directory_.Path()).substr(3) + "\\README.TXT", directory_ / "readme.txt"},
  };
  for (const auto& [dosPath, hostPath] : cases) {
    EXPECT_EQ(ResolveDosPath(dosPath, resolved), 0) << dosPath;
    EXPECT_EQ(resolved.hostPath, hostPath) << dosPath;
  }
  EXPECT_EQ(ResolveDosPath("NEW.TXT", resolved), 2);
  EXPECT_EQ(resolved.hostPath, "NEW.TXT");
  EXPECT_EQ(resolved.hostDirectory, ".");
  ASSERT_EQ(chdir(saved), 0);
}

// What every listed DOS name resolves to.
std::map<std::string, std::string> ResolvedListing(const std::string& directory,
                                                   const std::vector<DosEntry>& entries) {
  std::map<std::string, std::string> resolved;
  for (const DosEntry& entry : entries) {
    ResolvedPath path;
    if (ResolveDosPath(DosPathOf(directory) + "\\" + entry.dosName, path) == 0) {
      resolved[entry.dosName] = path.hostPath.substr(directory.size() + 1);
    }
  }
  return resolved;
}

TEST(DosViewStabilityTest, ListedNamesKeepTheirFilesWhileOthersAreDeleted) {
  TemporaryDirectory directory;
  const std::vector<std::string> files = {"SONG.MOD",      "Song.mod",       "song.mod",
                                          "long name.mod", "long name.mod2", "my song.mod",
                                          "My Song.mod",   "readme.txt"};
  MakeFiles(directory, files);
  std::vector<DosEntry> listed;
  ASSERT_EQ(ListDosDirectory(directory.Path(), listed), 0);
  ASSERT_EQ(listed.size(), files.size());
  std::map<std::string, std::string> expected;
  for (const DosEntry& entry : listed) expected[entry.dosName] = entry.hostName;
  EXPECT_EQ(ResolvedListing(directory.Path(), listed), expected);

  for (const std::string& deleted : files) {
    ASSERT_EQ(unlink((directory / deleted).c_str()), 0);
    std::vector<DosEntry> remaining;
    for (const DosEntry& entry : listed) {
      if (FileExists(directory / entry.hostName)) remaining.push_back(entry);
      if (entry.hostName == deleted) expected.erase(entry.dosName);
    }
    EXPECT_EQ(ResolvedListing(directory.Path(), remaining), expected)
        << "after deleting " << deleted;
  }
}

TEST(DosViewStabilityTest, AnAliasFollowsItsFileWhenTheClashGoesAway) {
  TemporaryDirectory directory;
  MakeFiles(directory, {"SONG.MOD", "song.mod"});
  ASSERT_EQ(unlink((directory / "SONG.MOD").c_str()), 0);
  EXPECT_EQ(ListedNames(directory.Path()),
            (std::vector<std::pair<std::string, std::string>>{{"song.mod", "SONG.MOD"}}));
  ResolvedPath resolved;
  EXPECT_EQ(ResolveDosPath(DosPathOf(directory.Path()) + "\\S8LQUG~K.MOD", resolved), 0);
  EXPECT_EQ(resolved.hostPath, directory / "song.mod");
}

// The claim test of HeldNamesResolveToTheirEntriesAlone: the name it holds
// is claimed for every host name.
const char* claimedName = nullptr;

bool IsClaimed(std::string_view dosName, std::string_view) {
  return claimedName != nullptr && dosName == claimedName;
}

struct HeldCase {
  std::vector<std::string> files;
  const char* claimed;  // a DOS name claimed by another file, or nullptr
  const char* deleted;  // after the names are held, or nullptr
  const char* created;  // after the names are held, or nullptr
  std::vector<std::pair<std::string, std::string>> resolved;  // DOS name, host name or ""
};

TEST(DosViewStabilityTest, HeldNamesResolveToTheirEntriesAlone) {
  const HeldCase cases[] = {
      // A held name means its own entry before one whose bytes equal it.
      {{"Song.mod", "song.mod"},
       nullptr,
       nullptr,
       "SONG.MOD",
       {{"SONG.MOD", "Song.mod"}, {"S8LQUG~K.MOD", "song.mod"}, {"song.mod", "Song.mod"}}},
      // An entry with a held name answers to no name of another case...
      {{"SONG.MOD", "song.mod"},
       nullptr,
       "SONG.MOD",
       nullptr,
       {{"SONG.MOD", ""}, {"S8LQUG~K.MOD", "song.mod"}}},
      // ...nor to its alias once another entry's own name took that.
      {{"my song.mod", "MQ7EUA~1.MOD"},
       nullptr,
       "MQ7EUA~1.MOD",
       nullptr,
       {{"MQ7EUA~1.MOD", ""}, {"MB7PKB~G.MOD", "my song.mod"}}},
      // ...also where a short name is looked up under each spelling of its case.
      {{"AB.MOD", "ab.mod"},
       nullptr,
       "AB.MOD",
       nullptr,
       {{"AB.MOD", ""}, {"A6IA1E~B.MOD", "ab.mod"}}},
      // A claimed name goes to no entry, and the entry keeps its alias.
      {{"song.mod"},
       "SONG.MOD",
       nullptr,
       nullptr,
       {{"SONG.MOD", ""}, {"S8LQUG~K.MOD", "song.mod"}}},
  };
  SetNameClaimTest(IsClaimed);
  for (const HeldCase& c : cases) {
    TemporaryDirectory directory;
    MakeFiles(directory, c.files);
    claimedName = c.claimed;
    std::vector<DosEntry> entries;
    ASSERT_EQ(ListAndHoldDosDirectory(directory.Path(), entries), 0);
    claimedName = nullptr;
    if (c.deleted != nullptr) {
      ASSERT_EQ(unlink((directory / c.deleted).c_str()), 0);
    }
    if (c.created != nullptr) WriteFile(directory / c.created, "");
    for (const auto& [dosName, hostName] : c.resolved) {
      ResolvedPath resolved;
      const int result = ResolveDosPath(DosPathOf(directory.Path()) + "\\" + dosName, resolved);
      EXPECT_EQ(result, hostName.empty() ? 2 : 0) << c.files.front() << " " << dosName;
      EXPECT_EQ(resolved.exists, !hostName.empty()) << c.files.front() << " " << dosName;
      if (!hostName.empty()) {
        EXPECT_EQ(resolved.hostPath, directory / hostName) << dosName;
      }
    }
    const int descriptor = open(directory.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    HoldDosNames(descriptor, {});  // the next case's directory may get this one's inode
    close(descriptor);
  }
  SetNameClaimTest(nullptr);
}

TEST(DosViewStabilityTest, EveryListedNameOfALargeDirectoryResolvesToItsFile) {
  TemporaryDirectory directory;
  std::vector<std::string> files;
  // Every ninth long name has a twin with the same base and a longer
  // extension: both carry the same alias and second alias.
  for (int number = 0; number < 2700; ++number) {
    char name[32];
    std::snprintf(name, sizeof name, "track %04d.mod", number);
    files.push_back(name);
    if (number % 9 == 0) files.push_back(files.back() + "2");
  }
  MakeFiles(directory, files);
  std::vector<DosEntry> listed;
  ASSERT_EQ(ListDosDirectory(directory.Path(), listed), 0);
  std::map<std::string, std::string> expected;
  for (const DosEntry& entry : listed) expected[entry.dosName] = entry.hostName;
  EXPECT_EQ(expected.size(), listed.size());
  EXPECT_EQ(ResolvedListing(directory.Path(), listed), expected);
}

TEST(MatchesDosPatternTest, MatchesBaseAndExtensionSeparately) {
  const struct {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.MOD", "SONG.MOD", true},    {"*.MOD", "SONG.MID", false},
      {"*.mod", "SONG.MOD", true},    {"*.MOD", "SONG", false},
      {"*.*", "SONG", true},          {"*.*", "SONG.MOD", true},
      {"*", "SONG.MOD", true},        {"*", "SONG", true},
      {"SONG", "SONG", true},         {"SONG", "SONG.MOD", false},
      {"*.", "SONG", true},           {"*.", "SONG.MOD", false},
      {"M?D", "MOD", true},           {"*.M?D", "A.MID", true},
      {"*.M?D", "A.MD", false},       {"SONG?", "SONG", true},
      {"SONG?", "SONG1", true},       {"SONG?", "SONG12", false},
      {"SO*", "SONGLIST", true},      {"SO*X", "SONGX", true},
      {"S*G.MOD", "SOME.MOD", true},  {"SONG.*", "SONG", true},
      {"SONG.*", "SONGS.MOD", false}, {"?.MOD", "AB.MOD", false},
      {"A?C", "AC", false},           {"*.MO", "A.MOD", false},
      {"*.MO?", "A.MO", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
  }
}

TEST(SplitDosPathTest, SplitsAtTheLastSeparatorOrDrive) {
  const struct {
    const char* path;
    const char* directory;
    const char* name;
  } cases[] = {
      {"SONG.MOD", "", "SONG.MOD"},
      {"D:\\ARC\\SONG.ZIP", "D:\\ARC\\", "SONG.ZIP"},
      {"C:SONG.MOD", "C:", "SONG.MOD"},
      {"SUB/X.TXT", "SUB/", "X.TXT"},
      {"\\", "\\", ""},
      {"A\\B/C", "A\\B/", "C"},
  };
  for (const auto& c : cases) {
    std::string directory, name;
    SplitDosPath(c.path, directory, name);
    EXPECT_EQ(directory, c.directory) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
}

}  // namespace
