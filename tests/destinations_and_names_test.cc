// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/stored_names.h"

namespace {

// ziplark with its own interpreter, from a source directory beside others.
class DestinationsTest : public ::testing::Test {
 protected:
  void SetUp() override { mkdir(Source().c_str(), 0755); }

  // Without a name this gives the source directory itself, which is also where Run starts the
  // program; a destination such as ../arc therefore lies directly under the root.
  std::string Source(const std::string& name = "") const {
    return root / ("src" + (name.empty() ? "" : "/" + name));
  }

  RunResult Run(const std::vector<std::string>& arguments) {
    RunOptions options;
    options.directory = Source();
    // A COMSPEC inherited from the tester's environment would put another interpreter in place of
    // the program's own.
    options.unset = {"COMSPEC"};
    return RunProgramForTest(ZIPLARK_BINARY, arguments, options);
  }

  // The test framework builds a new fixture object for each test, so sources and archives are not
  // carried from one test to the next.
  TemporaryDirectory root;
};

// Changes ASCII letters only and ignores the locale; other bytes pass through as they are.
std::string UpperCased(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The shown destination, however the screen wrapped its line.
bool ShowsDestination(const RunResult& result, const std::string& shown) {
  // The rows are joined with nothing between them, so a path that was split across two rows can be
  // found as one string again.
  std::string joined;
  for (const std::string& row : Lines(result.output)) joined += row;
  return joined.find("Writing *.ZIP files to << " + shown + " >>") != std::string::npos;
}

TEST_F(DestinationsTest, DestinationsAsLinuxWritesThemArchiveEverySource) {
  // The archive word with an eight-letter base fills the 79 characters of a
  // file name exactly with the longest destination that works.
  const std::string longest = std::string(63, 'l');
  struct Case {
    const char* name;
    std::string directory;  // made under the root
    std::string argument;
    std::string shown;
  };
  // The directory is given relative to the root and the argument relative to the source directory,
  // which is why -arc is made inside src. The screen shows the destination in upper case, while
  // the archive must land in the directory as it is spelled on disk.
  const std::vector<Case> cases = {
      {"absolute", "arc", root / "arc", UpperCased(root / "arc")},
      {"beginning with a dash", "src/-arc", "-arc", "-ARC"},
      {"the longest", longest, "../" + longest, "../" + UpperCased(longest)},
  };
  for (const Case& c : cases) {
    mkdir((root / c.directory).c_str(), 0755);
    // The previous case deleted its source, so it is written anew, with the case's name in it to
    // tell the archives' contents apart.
    WriteFile(Source("songsong.mod"), std::string("precious ") + c.name);
    RunResult result = Run({"mod", c.argument});
    EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.output;
    EXPECT_TRUE(ShowsDestination(result, c.shown)) << c.name << "\n" << result.output;
    EXPECT_FALSE(FileExists(Source("songsong.mod"))) << c.name;
    EXPECT_EQ(ShellOutput("unzip -p '" + root / c.directory + "/SONGSONG.ZIP' SONGSONG.MOD"),
              "precious " + std::string(c.name))
        << c.name;
  }
}

TEST_F(DestinationsTest, TheShellsHomeDirectoryIsADestination) {
  mkdir((root / "zips").c_str(), 0755);
  WriteFile(Source("song.mod"), "precious");
  RunOptions options;
  options.directory = Source();
  options.unset = {"COMSPEC"};
  // The shell replaces the unquoted ~ with HOME, so the program receives the absolute path of the
  // zips directory made above.
  options.set = {{"HOME", root.Path()}};
  RunResult result =
      RunProgramForTest("/bin/sh", {"-c", std::string(ZIPLARK_BINARY) + " mod ~/zips"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The slash operator binds before the plus, so the whole text after the root is appended to it;
  // the shell then splits it at the blank into the archive and the entry to print.
  EXPECT_EQ(ShellOutput("unzip -p " + root / "zips/SONG.ZIP SONG.MOD"), "precious");
}

TEST_F(DestinationsTest, DestinationsTheTailsCannotCarryAreRefusedBeforeAnythingIsTouched) {
  const std::string advice = "If path to destination used the path\\destination must already exist";
  // The first three hold characters that a command line reads as redirection or a pipe. The one
  // with 64 letters is a single letter past the longest that works: 3 + 64 + 13 gives 80
  // characters. The last is short and plain, and fails only because of the second directory made
  // below.
  const std::vector<std::string> destinations = {"../a>b",
                                                 "../a<b",
                                                 "../a|b",
                                                 "../" + std::string(64, 'l'),
                                                 "../" + std::string(72, 'n'),
                                                 "../" + std::string(73, 'n'),
                                                 "../" + std::string(90, 'x'),
                                                 "../arc-twin"};
  // Upper-cased, ../arc-twin would name its twin.
  mkdir((root / "ARC-TWIN").c_str(), 0755);
  WriteFile(root / "a.zip", "the user's own");
  WriteFile(Source("songsong.mod"), "precious");
  for (const std::string& destination : destinations) {
    // Dropping the leading "../" gives the name under the root. Every destination really exists,
    // so a missing directory cannot be the reason for the refusal.
    mkdir((root / destination.substr(3)).c_str(), 0755);
  }
  // Taken once all directories are made, so that a stray file created by a refused run shows up as
  // a difference.
  const std::vector<std::string> rootBefore = NamesInDirectory(root.Path());
  for (const std::string& destination : destinations) {
    RunResult result = Run({"mod", destination});
    EXPECT_EQ(result.exitCode, 1) << destination << "\n" << result.output;
    EXPECT_NE(result.output.find(advice), std::string::npos) << destination << "\n"
                                                             << result.output;
    // The source must be the only name left, which also rules out a FILE_ID.DIZ that stayed
    // behind.
    EXPECT_EQ(NamesInDirectory(Source()), std::vector<std::string>{"songsong.mod"}) << destination;
    EXPECT_EQ(ReadFile(Source("songsong.mod")), "precious");
    EXPECT_EQ(NamesInDirectory(root.Path()), rootBefore) << destination;
    EXPECT_TRUE(NamesInDirectory(root / destination.substr(3)).empty()) << destination;
  }
  // The comparison of names would not notice a.zip being overwritten, so its content is checked as
  // well.
  EXPECT_EQ(ReadFile(root / "a.zip"), "the user's own");
}

// Each archive in the directory holds one source, under the archive's own
// base name; gives the contents found.
std::vector<std::string> ContentsByOwnArchive(const std::string& directory) {
  std::vector<std::string> contents;
  for (const std::string& archive : NamesInDirectory(directory)) {
    const std::string base = archive.substr(0, archive.find('.'));
    const std::string path = directory + "/" + archive;
    const std::vector<std::string> names = StoredNames(path);
    // Other entries, such as FILE_ID.DIZ or a companion text, may be there too; only the source
    // under the archive's own base name has to occur exactly once.
    EXPECT_EQ(std::count(names.begin(), names.end(), base + ".MOD"), 1) << archive;
    contents.push_back(StoredContent(path, base + ".MOD"));
  }
  // Sorting lets callers compare contents without knowing which archive name each source was
  // given.
  std::sort(contents.begin(), contents.end());
  return contents;
}

TEST_F(DestinationsTest, NamesThatBeginWithADashAreArchivedLikeAnyOther) {
  mkdir((root / "arc").c_str(), 0755);
  // The archiver takes -a and -ex as switches on its command line, so these bases would be misread
  // if they were passed on unchanged.
  const std::vector<std::string> sources = {"-a.mod", "-ex.mod", "--.mod", "song.mod"};
  std::vector<std::string> expected;
  for (const std::string& name : sources) {
    WriteFile(Source(name), "content of " + name);
    expected.push_back("content of " + name);
  }
  std::sort(expected.begin(), expected.end());
  RunResult result = Run({"mod", "../arc"});
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // An empty directory shows that the sources were deleted and that the run's FILE_ID.DIZ is gone
  // too.
  EXPECT_EQ(NamesInDirectory(Source()), std::vector<std::string>{});
  EXPECT_EQ(ContentsByOwnArchive(root / "arc"), expected);
  for (const std::string& archive : NamesInDirectory(root / "arc"))
    EXPECT_NE(archive[0], '-') << archive;
}

TEST_F(DestinationsTest, NamesThatDifferOnlyInCaseEachKeepTheirOwnArchive) {
  mkdir((root / "arc").c_str(), 0755);
  // In upper case all names of a set become SONG.MOD, so the run has to give each one a different
  // archive. The second set also varies the case of the extension.
  const std::vector<std::vector<std::string>> directories = {
      {"SOng.mod", "sOng.mod"},
      {"SONG.mod", "SOng.mod", "sOng.mod", "song.MOD"},
  };
  for (const std::vector<std::string>& sources : directories) {
    std::vector<std::string> expected;
    for (const std::string& name : sources) {
      WriteFile(Source(name), "content of " + name);
      expected.push_back("content of " + name);
    }
    // Each one's companion goes with it, and a read-only one is made writable.
    WriteFile(Source(sources.back().substr(0, 4) + ".txt"), "notes");
    chmod(Source(sources.back()).c_str(), 0444);
    std::sort(expected.begin(), expected.end());
    RunResult result = Run({"mod", "../arc"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(ContentsByOwnArchive(root / "arc"), expected);
    // The first run has deleted its sources, so the rerun finds nothing to pack and stops with 1;
    // the archives must come through it unchanged.
    RunResult rerun = Run({"mod", "../arc"});
    EXPECT_EQ(rerun.exitCode, 1);
    EXPECT_EQ(ContentsByOwnArchive(root / "arc"), expected);
    // The next set uses some of the same names, so both directories are emptied before it.
    std::filesystem::remove_all(root / "arc");
    std::filesystem::remove_all(Source());
    mkdir((root / "arc").c_str(), 0755);
    mkdir(Source().c_str(), 0755);
  }
}

// A run that stops between two case twins leaves one archived and deleted;
// its rerun lists the other under the name that is free now, which must
// never take the place of the first one's entry.
TEST_F(DestinationsTest, ARerunAfterAStopBetweenCaseTwinsLosesNeitherOfThem) {
  const std::vector<std::string> twins = {"SOng.mod", "sOng.mod"};
  // Puts both directories back to the same state, so that each blocked archive is tried from the
  // beginning.
  const auto start = [&] {
    std::filesystem::remove_all(root / "arc");
    std::filesystem::remove_all(Source());
    mkdir((root / "arc").c_str(), 0755);
    mkdir(Source().c_str(), 0755);
    for (const std::string& name : twins) WriteFile(Source(name), "content of " + name);
  };
  // This complete run only serves to learn the two archive names, which the loop below then blocks
  // one at a time.
  start();
  ASSERT_EQ(Run({"mod", "../arc"}).exitCode, 0);
  const std::vector<std::string> archives = NamesInDirectory(root / "arc");
  ASSERT_EQ(archives.size(), 2u);

  for (const std::string& blocked : archives) {
    start();
    // A directory under one twin's archive name stops the run at that twin.
    mkdir((root / ("arc/" + blocked)).c_str(), 0755);
    EXPECT_NE(Run({"mod", "../arc"}).exitCode, 0) << blocked;
    // Removing the obstacle frees the name again, which is the situation the rerun has to cope
    // with.
    rmdir((root / ("arc/" + blocked)).c_str());
    Run({"mod", "../arc"});

    // Gathers what is left in the source directory and what the archives hold, apart from the
    // descriptions. Exactly one copy of each twin must turn up, wherever it is; a lost,
    // overwritten or doubled one changes the list. The rerun's exit code is left unchecked for
    // that reason.
    std::vector<std::string> kept;
    for (const std::string& name : NamesInDirectory(Source()))
      kept.push_back(ReadFile(Source(name)));
    for (const std::string& archive : NamesInDirectory(root / "arc")) {
      const std::string path = root / ("arc/" + archive);
      for (const std::string& stored : StoredNames(path)) {
        if (stored != "FILE_ID.DIZ") kept.push_back(StoredContent(path, stored));
      }
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"content of SOng.mod", "content of sOng.mod"}))
        << blocked;
  }
}

// Each entry's stored name and whether its central and local headers carry
// a Unicode Path field whose CRC is that of the stored name, with its name.
std::string StoredNamesAndUnicodePaths(const std::string& archive) {
  // The script prints one line per entry: its name, then the Unicode Path name from the central
  // header and from the local one. A dash means no such field, and "bad" a version other than 1 or
  // a CRC that does not match the stored name. The local field is cut from the raw bytes, behind
  // the 30-byte header and the name. The last line is None when every entry passes its CRC test.
  const std::string script = R"(
import struct, sys, zipfile, zlib
archive = zipfile.ZipFile(sys.argv[1])
raw = open(sys.argv[1], "rb").read()
def unicode_path(extra, stored):
    while len(extra) >= 4:
        ident, size = struct.unpack("<HH", extra[:4])
        if ident == 0x7075:
            data = extra[4:4 + size]
            if data[0] != 1 or struct.unpack("<I", data[1:5])[0] != zlib.crc32(stored):
                return "bad"
            return data[5:].decode("utf-8")
        extra = extra[4 + size:]
    return "-"
for info in sorted(archive.infolist(), key=lambda i: i.filename):
    stored = info.filename.encode("cp437")
    offset = info.header_offset
    name_length, extra_length = struct.unpack("<HH", raw[offset + 26:offset + 30])
    local = raw[offset + 30 + name_length:offset + 30 + name_length + extra_length]
    print(info.filename, unicode_path(info.extra, stored), unicode_path(local, stored))
print(archive.testzip())
)";
  // The script is written beside the archive, so a listing of that directory made afterwards would
  // include it.
  WriteFile(archive + ".py", script);
  return ShellOutput("python3 '" + archive + ".py' '" + archive + "'");
}

TEST_F(DestinationsTest, AliasedEntriesKeepTheirHostNamesForReadersThatRestoreThem) {
  mkdir((root / "arc").c_str(), 0755);
  WriteFile(Source("my song.mod"), "first take");
  WriteFile(Source("song.mod"), "plain");
  ASSERT_EQ(Run({"mod", "../arc"}).exitCode, 0);
  // A rerun with the same take and new notes goes into the same archive,
  // whose entry keeps its names.
  WriteFile(Source("my song.mod"), "first take");
  // The companion is new in the second run, so its entry shows that an added file gets its Unicode
  // Path field as well.
  WriteFile(Source("my song.txt"), "notes");
  RunResult result = Run({"mod", "../arc"});
  ASSERT_EQ(result.exitCode, 0) << result.output;

  const std::string aliased = root / "arc/MQ7EUA~1.ZIP";
  EXPECT_EQ(StoredNamesAndUnicodePaths(aliased),
            "FILE_ID.DIZ - -\n"
            "MQ7EUA~1.MOD my song.mod my song.mod\n"
            "MQ7EUA~1.TXT my song.txt my song.txt\n"
            "None\n");
  // A name that differs from its host name only in case carries no field: song.mod is stored as
  // SONG.MOD with a dash for both headers.
  EXPECT_EQ(StoredNamesAndUnicodePaths(root / "arc/SONG.ZIP"),
            "FILE_ID.DIZ - -\nSONG.MOD - -\nNone\n");
  EXPECT_NE(ShellOutput("unzip -t '" + aliased + "'").find("No errors detected"),
            std::string::npos);
  // zipinfo honours the field and lists the host names, where the script above shows the stored
  // aliases first.
  EXPECT_EQ(ShellOutput("zipinfo -1 '" + aliased + "' | sort"),
            "FILE_ID.DIZ\nmy song.mod\nmy song.txt\n");
  // The word is printed only if bsdtar succeeds, so this checks its exit status and not its
  // listing.
  EXPECT_EQ(ShellOutput("bsdtar -tf '" + aliased + "' >/dev/null && echo listed"), "listed\n");
  for (const std::string& extract :
       {"unzip -q -d '" + root / "unzipped" + "' '" + aliased + "'",
        "7z x -bd -o'" + root / "7z" + "' '" + aliased + "' >/dev/null"}) {
    ShellOutput(extract);
  }
  // Both tools must restore the names with their blanks and lower case, not the aliases.
  for (const char* directory : {"unzipped", "7z"}) {
    EXPECT_EQ(ReadFile(root / (std::string(directory) + "/my song.mod")), "first take")
        << directory;
    EXPECT_EQ(ReadFile(root / (std::string(directory) + "/my song.txt")), "notes") << directory;
  }
}

}  // namespace
