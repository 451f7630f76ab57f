// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "doscmd/pkzip_arguments.h"
#include "dosview/dos_names.h"
#include "support/held_run.h"
#include "support/mount.h"
#include "support/run_binary.h"
#include "support/stored_names.h"
#include "support/test_data.h"

namespace {

// The tail is split at white space, so repeated blanks vanish, an argument can't hold a space, and
// backslashes arrive as written. A ">" in the tail reaches doscmd as a word of its own. Nearly all
// tests leave userId at -1; the one on unreadable files passes another user.
RunResult RunDoscmd(const std::string& directory, const std::string& tail, int userId = -1) {
  std::vector<std::string> arguments;
  std::istringstream words(tail);
  for (std::string word; words >> word;) arguments.push_back(word);
  RunOptions options{directory, {}, {}};
  options.userId = userId;
  return RunProgramForTest(DOSCMD_BINARY, arguments, options);
}

// One line of zipinfo's short listing.
struct ListedEntry {
  std::string permissions;  // "-rw-a--": read-only shows as "-r--"
  std::string host;         // "fat" for MS-DOS
  std::uint64_t size = 0;
  std::string method;  // stor, defX, defN, defF, defS
  std::string name;
};

// Each line is read as eight blank-separated fields and then the name, as in "-rw-a-- 2.0 fat 5 b-
// stor 24-Jan-01 10:00 SONG.MOD". The exit code of zipinfo isn't looked at, so a failed listing
// shows only as missing entries.
std::vector<ListedEntry> ListArchive(const std::string& archive) {
  const RunResult run = RunProgramForTest("/usr/bin/zipinfo", {archive}, RunOptions{});
  std::vector<ListedEntry> entries;
  for (const std::string& line : Lines(run.output)) {
    std::istringstream fields(line);
    ListedEntry entry;
    std::string version, kind, date, time;
    // Reading size as a number already drops lines whose fourth word isn't one. That alone isn't
    // enough: "Zip file size: 1234 bytes, number of entries: 2" has a number in fourth place and
    // words enough for the rest, and only its second word "file", which has no dot, tells it from
    // an entry.
    const bool read = static_cast<bool>(fields >> entry.permissions >> version >> entry.host >>
                                        entry.size >> kind >> entry.method >> date >> time);
    // The header and summary lines have no version number.
    if (!read || version.find('.') == std::string::npos) continue;
    // The rest of the line is taken whole, so a name with spaces in it survives; std::ws first
    // drops the blank after the time.
    std::getline(fields >> std::ws, entry.name);
    entries.push_back(entry);
  }
  return entries;
}

// Sorting makes the comparison independent of the order of entries in the archive. Duplicates are
// kept, so an archive holding one name twice doesn't compare equal to a list that has it once.
std::vector<std::string> NamesIn(const std::vector<ListedEntry>& entries) {
  std::vector<std::string> names;
  for (const ListedEntry& entry : entries) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

// unzip -t unpacks each entry and checks its CRC without writing files. Both the exit code and the
// closing message have to agree.
bool ArchiveTestsClean(const std::string& archive) {
  const RunResult run = RunProgramForTest("/usr/bin/unzip", {"-t", archive}, RunOptions{});
  return run.exitCode == 0 && run.output.find("No errors detected") != std::string::npos;
}

// unzip -p writes only the entry's bytes, with no headings, so the output can be compared with the
// source file directly. Callers with large data compare inside EXPECT_TRUE, which keeps a failure
// from printing all of it.
std::string Extracted(const std::string& archive, const std::string& name) {
  return RunProgramForTest("/usr/bin/unzip", {"-p", archive, name}, RunOptions{}).output;
}

// Calls the parser directly, without starting doscmd. Options count only up to the first word that
// isn't one; that word is the archive, and the words after it are filespecs even if they begin
// with a dash.
TEST(PkzipArgumentsTest, OptionsStandBeforeTheArchive) {
  struct Case {
    std::vector<std::string> words;
    PkzipParse result;
    PkzipAction action;
    PkzipCompression compression;
    std::string archive;
    std::vector<std::string> filespecs;
  };
  // The rows also fix the defaults and the naming: no -e option means Normal, no filespec means
  // "*.*", and a name without an extension gets ".ZIP". Only the last part of the path is put in
  // upper case, so "out/song.arc" becomes "out/SONG.ARC". Options match in either case, and
  // "-OUT\SONG" is taken as an archive, not as a bad option.
  const std::vector<Case> cases = {
      {{"-a", "-ex", "D:\\ARC\\SONG", "SONG.*", "FILE_ID.DIZ"},
       PkzipParse::Done,
       PkzipAction::Add,
       PkzipCompression::Maximum,
       "D:\\ARC\\SONG.ZIP",
       {"SONG.*", "FILE_ID.DIZ"}},
      {{"-U", "-e0", "out/song.arc", "a"},
       PkzipParse::Done,
       PkzipAction::Update,
       PkzipCompression::Store,
       "out/SONG.ARC",
       {"a"}},
      {{"-f", "-EF", "-es", "x"},
       PkzipParse::Done,
       PkzipAction::Freshen,
       PkzipCompression::SuperFast,
       "X.ZIP",
       {"*.*"}},
      {{"-en", "x", "-ex", "-a"},
       PkzipParse::Done,
       PkzipAction::Add,
       PkzipCompression::Normal,
       "X.ZIP",
       {"-ex", "-a"}},
      {{"-a", "/ABS/OUT\\SONG", "SONG.*"},
       PkzipParse::Done,
       PkzipAction::Add,
       PkzipCompression::Normal,
       "/ABS/OUT\\SONG.ZIP",
       {"SONG.*"}},
      {{"-a", "-OUT\\SONG", "SONG.*"},
       PkzipParse::Done,
       PkzipAction::Add,
       PkzipCompression::Normal,
       "-OUT\\SONG.ZIP",
       {"SONG.*"}},
      {{"-ee", "x"}, PkzipParse::BadOption, {}, {}, "", {}},
      {{"-e", "x"}, PkzipParse::BadOption, {}, {}, "", {}},
      {{"-a"}, PkzipParse::MissingArchive, {}, {}, "", {}},
      {{}, PkzipParse::MissingArchive, {}, {}, "", {}},
      {{"S*NG", "A"}, PkzipParse::BadArchiveName, {}, {}, "", {}},
      {{"OUT\\", "A"}, PkzipParse::BadArchiveName, {}, {}, "", {}},
  };
  for (const Case& test : cases) {
    PkzipRequest request;
    std::string badWord;
    // The row with no words has no front() to show, and calling it on an empty vector is
    // undefined.
    const std::string shown = test.words.empty() ? "(none)" : test.words.front();
    ASSERT_EQ(ParsePkzipArguments(test.words, request, badWord), test.result) << shown;
    // The rows that fail carry empty values for action, compression and the rest, so only the
    // result is compared for them.
    if (test.result != PkzipParse::Done) continue;
    EXPECT_EQ(request.action, test.action) << shown;
    EXPECT_EQ(request.compression, test.compression) << shown;
    EXPECT_EQ(request.archive, test.archive) << shown;
    EXPECT_EQ(request.filespecs, test.filespecs) << shown;
  }
}

// gtest builds a new fixture object for each test, so files don't carry over from one to the next.
// Sources lie in the top directory and archives mostly in "out": a wildcard such as *.DAT then
// can't meet an archive, and a listing of "out" shows at once whether a temporary was left behind.
class PkzipTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(directory_ / "out"); }
  // The program runs with the test directory as its base, so the tail names files relative to it,
  // in DOS form such as out\SONG.
  RunResult Pkzip(const std::string& tail) {
    return RunDoscmd(directory_.Path(), "/C PKZIP.EXE " + tail);
  }
  // Gives the host's path for an archive in "out". The name needs the upper case and extension
  // PKZIP gives it: out\SONG in a tail is Archive("SONG.ZIP") here.
  std::string Archive(const std::string& name = "SONG.ZIP") { return directory_ / ("out/" + name); }
  TemporaryDirectory directory_;
};

TEST_F(PkzipTest, PipelineTailPacksTheBaseNameAndDescription) {
  WriteFile(directory_ / "SONG.MOD", TextData(50000));
  WriteFile(directory_ / "song.txt", "notes");
  WriteFile(directory_ / "SONG", "no extension");
  WriteFile(directory_ / "SONGS.MOD", "other base");
  WriteFile(directory_ / "SON.MOD", "shorter base");
  WriteFile(directory_ / "FILE_ID.DIZ", "MOD sound file\r\n");
  // SONG.* has to match a name without any extension as well as SONG.MOD and song.txt, but neither
  // the longer SONGS nor the shorter SON. The doubled blank is lost when RunDoscmd splits the
  // tail.
  const RunResult run = Pkzip("-a -ex out\\SONG SONG.*  FILE_ID.DIZ > NUL");
  EXPECT_EQ(run.exitCode, 0);
  // The redirection to NUL is carried out by doscmd itself, so none of PKZIP's lines reach the
  // captured output.
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(NamesIn(ListArchive(Archive())),
            (std::vector<std::string>{"FILE_ID.DIZ", "SONG", "SONG.MOD", "SONG.TXT"}));
  EXPECT_TRUE(ArchiveTestsClean(Archive()));
  EXPECT_TRUE(Extracted(Archive(), "SONG.MOD") == TextData(50000));
  EXPECT_EQ(Extracted(Archive(), "FILE_ID.DIZ"), "MOD sound file\r\n");
  EXPECT_EQ(NamesInDirectory(directory_ / "out"), std::vector<std::string>{"SONG.ZIP"})
      << "no temporary left";
}

TEST_F(PkzipTest, EntriesAreMadeOnDosWithDosAttributesAndNoExtraFields) {
  WriteFile(directory_ / "SONG.MOD", TextData(20000));
  WriteFile(directory_ / "SONG.TXT", "read only");
  // The mode is changed after the write, since a file without write permission couldn't be opened
  // for writing by an ordinary user.
  chmod((directory_ / "SONG.TXT").c_str(), 0444);
  ASSERT_EQ(Pkzip("-a -ex out\\SONG SONG.*").exitCode, 0);
  const std::vector<ListedEntry> entries = ListArchive(Archive());
  ASSERT_EQ(entries.size(), 2u);
  for (const ListedEntry& entry : entries) {
    EXPECT_EQ(entry.host, "fat") << entry.name;
    EXPECT_EQ(entry.permissions, entry.name == "SONG.TXT" ? "-r--a--" : "-rw-a--") << entry.name;
  }
  const RunResult details = RunProgramForTest("/usr/bin/zipinfo", {"-v", Archive()}, RunOptions{});
  EXPECT_EQ(details.output.find("Unix"), std::string::npos);
  // Counting the lines keeps the check from passing on nothing: if zipinfo showed no such line,
  // the loop would compare nothing, and the count of 0 instead of 2 reveals it.
  std::size_t extraFields = 0;
  for (const std::string& line : Lines(details.output)) {
    if (line.find("length of extra field:") == std::string::npos) continue;
    ++extraFields;
    // The blank before the 0 matters: "10 bytes" contains "0 bytes" but not " 0 bytes".
    EXPECT_NE(line.find(" 0 bytes"), std::string::npos) << line;
  }
  EXPECT_EQ(extraFields, 2u);
}

TEST_F(PkzipTest, CompressionOptionChoosesTheMethodAndIncompressibleDataIsStored) {
  WriteFile(directory_ / "TEXT.DAT", TextData(100000));
  WriteFile(directory_ / "NOISE.DAT", RandomData(100000));
  WriteFile(directory_ / "EMPTY.DAT", "");
  // The last row gives no option and expects the same method as -en.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-ex", "defX"}, {"-en", "defN"}, {"-ef", "defF"},
      {"-es", "defS"}, {"-e0", "stor"}, {"", "defN"},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const auto& [option, method] = cases[index];
    // Each option gets its own archive, C0.ZIP to C5.ZIP, so that no run updates entries an
    // earlier option made.
    const std::string name = "C" + std::to_string(index) + ".ZIP";
    ASSERT_EQ(Pkzip("-a " + option + " out\\" + name + " *.DAT").exitCode, 0) << option;
    for (const ListedEntry& entry : ListArchive(Archive(name))) {
      // Only the text follows the option. The noise and the empty file are expected as "stor" in
      // each run, since deflate can't make either of them smaller.
      const std::string expected = entry.name == "TEXT.DAT" ? method : "stor";
      EXPECT_EQ(entry.method, expected) << option << " " << entry.name;
    }
    EXPECT_TRUE(ArchiveTestsClean(Archive(name))) << option;
    EXPECT_TRUE(Extracted(Archive(name), "NOISE.DAT") == RandomData(100000)) << option;
    EXPECT_TRUE(Extracted(Archive(name), "TEXT.DAT") == TextData(100000)) << option;
  }
}

// Data goes in stored without a deflate pass only where deflate could not
// make it smaller: for each kind, the entry and the line PKZIP shows are what
// the option's own deflate level makes of the data.
TEST_F(PkzipTest, DataIsStoredOnlyWhereDeflateCannotShrinkIt) {
  constexpr std::size_t Size = 300000;
  // Repeats the piece past Size and cuts the result there, so the period of the data is the length
  // of the piece.
  auto repeating = [](const std::string& piece) {
    std::string data;
    while (data.size() < Size) data += piece;
    data.resize(Size);
    return data;
  };
  // With the top bit cleared only 128 byte values occur. There are no useful repeats, but coding 7
  // bits instead of 8 still saves about an eighth, so this has to be deflated though it looks like
  // noise.
  std::string sevenBit = RandomData(Size);
  for (char& byte : sevenBit) byte = static_cast<char>(byte & 0x7f);
  // Flat over 64 KiB, but each half of it holds only half of the byte values.
  std::string halves = RandomData(Size);
  for (std::size_t index = 0; index < Size; ++index) {
    // Bit 15 of the index changes every 32768 bytes: 0 to 32767 gets low values, 32768 to 65535
    // high ones, and so on. A count over the full 64 KiB therefore finds all values equally
    // common, while either half alone can be coded in 7 bits.
    const bool high = (index >> 15) % 2 == 1;
    halves[index] = static_cast<char>((halves[index] & 0x7f) | (high ? 0x80 : 0));
  }
  std::string textInside = RandomData(Size);
  // 3000 bytes of text start at offset 150000 with noise on both sides, so a look at the start or
  // end of the data alone wouldn't find what can be shrunk.
  textInside.replace(Size / 2, 3000, TextData(3000));
  // NEAR and FAR lie on either side of deflate's 32768-byte window. A repeat 4096 bytes back can
  // be matched; one 40000 bytes back is out of reach, so that data is as good as noise to deflate
  // despite being repetitive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"NOISE.DAT", RandomData(Size)},
      {"SHORT.DAT", RandomData(20000)},
      {"NEAR.DAT", repeating(RandomData(4096))},
      {"FAR.DAT", repeating(RandomData(40000))},
      {"SEVEN.DAT", sevenBit},
      {"HALVES.DAT", halves},
      {"INSIDE.DAT", textInside},
  };
  // The level comes from the same function that maps PKZIP's option, so the expected sizes follow
  // if the mapping changes.
  const CompressionChoice choice = CompressionChoiceFor(PkzipCompression::Maximum);
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(choice.libdeflateLevel);
  ASSERT_NE(compressor, nullptr);
  for (std::size_t index = 0; index < cases.size(); ++index) {
    const auto& [name, data] = cases[index];
    std::string packed(data.size(), '\0');
    // The output room is one byte less than the input. libdeflate returns 0 when the result
    // doesn't fit, so 0 here means exactly that deflate doesn't make the data smaller.
    const std::size_t packedLength = libdeflate_deflate_compress(
        compressor, data.data(), data.size(), packed.data(), data.size() - 1);
    // The percentage is cut, not rounded: 300000 bytes packed to 262500 give 37500 * 100 / 300000
    // = 12. A saving below 3000 bytes shows as "Deflating (0%)", which is still a different line
    // from "Storing (0%)".
    const std::string packing =
        packedLength == 0
            ? "Storing (0%)"
            : "Deflating (" + std::to_string((data.size() - packedLength) * 100 / data.size()) +
                  "%)";
    WriteFile(directory_ / name, data);
    const std::string archive = "K" + std::to_string(index) + ".ZIP";
    const RunResult run = Pkzip("-a -ex out\\" + archive + " " + name);
    ASSERT_EQ(run.exitCode, 0) << name;
    // The whole output is compared, so an extra message or a different line end fails the test
    // too.
    EXPECT_EQ(run.output,
              "Creating ZIP: out\\" + archive + "\r\n  Adding: " + name + "  " + packing + "\r\n");
    const std::vector<ListedEntry> entries = ListArchive(Archive(archive));
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0].method, packedLength == 0 ? "stor" : "defX") << name;
    EXPECT_TRUE(Extracted(Archive(archive), name) == data) << name;
  }
  libdeflate_free_compressor(compressor);
}

// A rerun brings the bytes the entry holds: the entry is replaced by the
// file's own, made on MS-DOS, and the others stay.
TEST_F(PkzipTest, ReplacesTheEntryOfTheSameNameAndBytesAndKeepsTheOthers) {
  // The starting archive has to come from another program, so that its entry carries the
  // lower-case name and a host that isn't MS-DOS.
  if (!FileExists("/usr/bin/zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  WriteFile(directory_ / "song.mod", TextData(30000));
  WriteFile(directory_ / "OTHER.TXT", "other entry");
  ASSERT_EQ(RunProgramForTest("/usr/bin/zip", {"-q", "out/SONG.ZIP", "song.mod", "OTHER.TXT"},
                              RunOptions{directory_.Path(), {}, {}})
                .exitCode,
            0);
  ASSERT_EQ(Pkzip("-a -ex out\\SONG SONG.MOD").exitCode, 0);
  const std::vector<ListedEntry> entries = ListArchive(Archive());
  // The old entry was "song.mod" and the file is asked for as SONG.MOD. If names were compared by
  // case, both spellings would be listed here.
  EXPECT_EQ(NamesIn(entries), (std::vector<std::string>{"OTHER.TXT", "SONG.MOD"}));
  EXPECT_TRUE(Extracted(Archive(), "SONG.MOD") == TextData(30000));
  EXPECT_EQ(Extracted(Archive(), "OTHER.TXT"), "other entry");
  // Only the replaced entry has its host checked; the kept one is checked by its name and its
  // bytes.
  for (const ListedEntry& entry : entries) {
    if (entry.name == "SONG.MOD") {
      EXPECT_EQ(entry.host, "fat");
    }
  }
  EXPECT_TRUE(ArchiveTestsClean(Archive()));
}

TEST_F(PkzipTest, UpdateAndFreshenTakeOnlyNewerFiles) {
  WriteFile(directory_ / "A.TXT", "first");
  ASSERT_EQ(Pkzip("-a out\\SONG A.TXT").exitCode, 0);
  const std::string before = ReadFile(Archive());

  WriteFile(directory_ / "B.TXT", "new file");
  // Freshen considers only names the archive already holds, and of these only newer files, so
  // neither filespec leaves anything to do.
  EXPECT_EQ(Pkzip("-f out\\SONG A.TXT B.TXT").exitCode, 12)
      << "A.TXT is not newer, B.TXT is not in it";
  EXPECT_EQ(ReadFile(Archive()), before);

  WriteFile(directory_ / "A.TXT", "second");
  // Only the modification time is set; UTIME_OMIT leaves the access time alone. ZIP entries keep
  // time in steps of two seconds, so a file rewritten at once could seem no newer than its entry.
  // Ten seconds ahead is clear of that.
  const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (directory_ / "A.TXT").c_str(), later, 0), 0);
  // The wildcard now matches B.TXT as well, but freshen still doesn't add it; only A.TXT is
  // replaced.
  EXPECT_EQ(Pkzip("-f out\\SONG *.TXT").exitCode, 0);
  EXPECT_EQ(NamesIn(ListArchive(Archive())), std::vector<std::string>{"A.TXT"});
  EXPECT_EQ(Extracted(Archive(), "A.TXT"), "second");

  // Update differs from freshen in that it also adds files the archive doesn't hold, so B.TXT goes
  // in now.
  EXPECT_EQ(Pkzip("-u out\\SONG *.TXT").exitCode, 0);
  EXPECT_EQ(NamesIn(ListArchive(Archive())), (std::vector<std::string>{"A.TXT", "B.TXT"}));
  // Run again with nothing changed, this must find nothing to do, whether the file's second is odd
  // or even, although the entry can hold only even ones.
  EXPECT_EQ(Pkzip("-u out\\SONG *.TXT").exitCode, 12);

  // Freshen needs an existing archive: it gives 13, not the 12 for nothing to do, and creates
  // none.
  const RunResult missing = Pkzip("-f out\\NONE A.TXT");
  EXPECT_EQ(missing.exitCode, 13);
  EXPECT_FALSE(FileExists(Archive("NONE.ZIP")));
}

TEST_F(PkzipTest, NamesThatClashFollowTheDosView) {
  WriteFile(directory_ / "SONG.MOD", "own form");
  WriteFile(directory_ / "song.mod", "moved to its alias");
  ASSERT_EQ(Pkzip("-a out\\SONG SONG.*").exitCode, 0);
  // The alias doesn't match SONG.*, so only the file that owns the name goes in, once.
  EXPECT_EQ(NamesIn(ListArchive(Archive())), std::vector<std::string>{"SONG.MOD"});
  EXPECT_EQ(Extracted(Archive(), "SONG.MOD"), "own form");
  // *.MOD matches by extension, which the alias shares, so this time both files go in.
  ASSERT_EQ(Pkzip("-a out\\ALL *.MOD").exitCode, 0);
  std::vector<std::string> both = {AliasFor("song.mod", 1), "SONG.MOD"};
  std::sort(both.begin(), both.end());
  // StoredNames gives the alias where the zipinfo listing below gives song.mod, so the two checks
  // look at different names of the same entry.
  EXPECT_EQ(StoredNames(Archive("ALL.ZIP")), both);
  // The alias's entry keeps its host name for readers that restore it.
  EXPECT_EQ(NamesIn(ListArchive(Archive("ALL.ZIP"))),
            (std::vector<std::string>{"SONG.MOD", "song.mod"}));
}

TEST_F(PkzipTest, HiddenFilesDirectoriesAndTheArchiveStayOut) {
  WriteFile(directory_ / "SONG.MOD", "song");
  WriteFile(directory_ / ".hidden", "hidden");
  std::filesystem::create_directory(directory_ / "SONGDIR");
  // The archive is made beside its sources this time, without "out\". On the second run SONG.ZIP
  // exists and matches *.*, and must not be packed into itself.
  ASSERT_EQ(RunDoscmd(directory_.Path(), "/C PKZIP -a SONG *.*").exitCode, 0);
  ASSERT_EQ(RunDoscmd(directory_.Path(), "/C PKZIP -a SONG *.*").exitCode, 0)
      << "SONG.ZIP itself matches now";
  EXPECT_EQ(NamesIn(ListArchive(directory_ / "SONG.ZIP")), std::vector<std::string>{"SONG.MOD"});
}

TEST_F(PkzipTest, NothingToAddLeavesNoArchive) {
  WriteFile(directory_ / "SONG.MOD", "song");
  // The four cases are a wildcard without a match, plain names that don't exist, a wildcard in a
  // missing directory, and a missing directory named alone.
  for (const std::string specs : {"NONE.*", "NONE.MOD MISSING.TXT", "NODIR\\*.*", "SONGDIR\\"}) {
    const RunResult run = Pkzip("-a out\\SONG " + specs);
    EXPECT_EQ(run.exitCode, 12) << specs;
    EXPECT_NE(run.output.find("Nothing to do!"), std::string::npos) << specs;
  }
  // Neither an empty archive nor a temporary may remain, although each run was told to create
  // SONG.ZIP.
  EXPECT_TRUE(NamesInDirectory(directory_ / "out").empty());
  EXPECT_EQ(Pkzip("-a out\\SONG MISSING.TXT SONG.MOD").exitCode, 0) << "a missing name is skipped";
}

TEST_F(PkzipTest, AnArchiveThatCannotBeWrittenIsLeftAsItIs) {
  WriteFile(directory_ / "SONG.MOD", "song");
  // The file starts out empty, so the run below also shows that an empty file under the archive's
  // name is filled rather than refused as not being a ZIP file.
  WriteFile(Archive("LOCKED.ZIP"), "");
  ASSERT_EQ(Pkzip("-a out\\LOCKED SONG.MOD").exitCode, 0);
  const std::string locked = ReadFile(Archive("LOCKED.ZIP"));
  // On POSIX a rename over a file needs write permission on the directory, not on the file. The
  // mode of the archive therefore has to be looked at for itself, or the update would go through.
  chmod(Archive("LOCKED.ZIP").c_str(), 0444);
  WriteFile(Archive("GARBAGE.ZIP"), "this is no zip archive at all, just text that stands here");
  std::filesystem::create_directory(Archive("DIR.ZIP"));

  // NUL and COM1 are DOS device names, and stay so with an extension added. The messages show the
  // name as PKZIP completed it: com1.arc becomes COM1.ARC, and names without an extension get
  // .ZIP.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"out\\LOCKED", "ZIP file is read-only: out\\LOCKED.ZIP"},
      {"out\\GARBAGE", "Not a ZIP file: out\\GARBAGE.ZIP"},
      {"out\\DIR", "Not a ZIP file: out\\DIR.ZIP"},
      {"nodir\\SONG", "Can't create ZIP file: nodir\\SONG.ZIP"},
      {"out\\NUL", "Can't create ZIP file: out\\NUL.ZIP"},
      {"out\\com1.arc", "Can't create ZIP file: out\\COM1.ARC"}};
  for (const auto& [archive, message] : cases) {
    const RunResult run = Pkzip("-a " + archive + " SONG.MOD");
    EXPECT_EQ(run.exitCode, 15) << archive << ": " << run.output;
    EXPECT_NE(run.output.find(message), std::string::npos) << archive << ": " << run.output;
  }
  EXPECT_EQ(ReadFile(Archive("LOCKED.ZIP")), locked);
  EXPECT_EQ(ReadFile(Archive("GARBAGE.ZIP")),
            "this is no zip archive at all, just text that stands here");
  EXPECT_FALSE(FileExists(directory_ / "nodir"));
  // The exact list also shows that no NUL.ZIP, COM1.ARC or temporary came into being.
  EXPECT_EQ(NamesInDirectory(directory_ / "out"),
            (std::vector<std::string>{"DIR.ZIP", "GARBAGE.ZIP", "LOCKED.ZIP"}));
}

TEST_F(PkzipTest, BadOptionIsSixteen) {
  WriteFile(directory_ / "SONG.MOD", "song");
  const std::string usage =
      "Usage: PKZIP [-a|-u|-f] [-ex|-en|-ef|-es|-e0] zipfile [filespec...]\r\n";
  // -eq begins like a compression option but names none. The word is shown as typed, and parsing
  // ends before any file is touched.
  const RunResult run = Pkzip("-a -eq out\\SONG SONG.MOD");
  EXPECT_EQ(run.exitCode, 16);
  EXPECT_EQ(run.output, "Invalid option: -eq\r\n" + usage);
  const RunResult missing = Pkzip("-a");
  EXPECT_EQ(missing.exitCode, 16);
  EXPECT_EQ(missing.output, "No ZIP file named\r\n" + usage);
  EXPECT_TRUE(NamesInDirectory(directory_ / "out").empty());
}

// What PKZIP says from the first line to the last, with its exit code.
TEST_F(PkzipTest, EachRunSaysWhatItDidLineByLine) {
  const std::string usage =
      "Usage: PKZIP [-a|-u|-f] [-ex|-en|-ef|-es|-e0] zipfile [filespec...]\r\n";
  WriteFile(directory_ / "SONG.MOD", "song");
  WriteFile(directory_ / "SONG.TXT", "notes notes notes notes notes notes\n");
  struct Case {
    std::string tail;
    int exitCode;
    std::string output;
  };
  // The rows run in order in one directory: the first creates SONG.ZIP, so the second says
  // "Updating" for the archive and for SONG.MOD. SONG.TXT is 36 bytes, and 66% means it packs to
  // 12: 24 * 100 / 36 = 66. A filespec without a match is reported in its place among the others
  // and doesn't change the exit code as long as something was added.
  const Case cases[] = {
      {"-a out\\SONG SONG.MOD NONE.* SONG.TXT", 0,
       "Creating ZIP: out\\SONG.ZIP\r\n"
       "  Adding: SONG.MOD  Storing (0%)\r\n"
       "  No match: NONE.*\r\n"
       "  Adding: SONG.TXT  Deflating (66%)\r\n"},
      {"-a out\\SONG SONG.MOD NONE.*", 0,
       "Updating ZIP: out\\SONG.ZIP\r\n"
       "  Updating: SONG.MOD  Storing (0%)\r\n"
       "  No match: NONE.*\r\n"},
      {"-a out\\EMPTY NONE.*", 12,
       "Creating ZIP: out\\EMPTY.ZIP\r\n  No match: NONE.*\r\nNothing to do!\r\n"},
      {"-f out\\NEW SONG.*", 13, "ZIP file not found: out\\NEW.ZIP\r\n"},
      {"-a S*NG SONG.MOD", 16, "Invalid ZIP file name: S*NG\r\n" + usage},
  };
  for (const Case& test : cases) {
    const RunResult run = Pkzip(test.tail);
    EXPECT_EQ(run.exitCode, test.exitCode) << test.tail;
    EXPECT_EQ(run.output, test.output) << test.tail;
  }
}

// The interpreter alone updates an archive: no program beside it is run.
TEST_F(PkzipTest, ALoneInterpreterUpdatesAnArchive) {
  std::filesystem::create_directory(directory_ / "lone");
  // Only the interpreter is copied, so a helper program looked for beside it wouldn't be found.
  std::filesystem::copy_file(DOSCMD_BINARY, directory_ / "lone/doscmd");
  WriteFile(directory_ / "SONG.MOD", "song");
  WriteFile(directory_ / "SONG.TXT", "notes");
  ASSERT_EQ(Pkzip("-a out\\SONG SONG.MOD").exitCode, 0);
  for (const std::string action : {"-a", "-f"}) {
    // The -a pass has just stored SONG.MOD, so freshen would find nothing newer and give 12.
    // Moving the file's time ahead gives it one entry to replace.
    if (action == "-f") {
      const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (directory_ / "SONG.MOD").c_str(), later, 0), 0);
    }
    const RunResult run = RunProgramForTest(directory_ / "lone/doscmd",
                                            {"/C", "PKZIP", action, "out\\SONG", "SONG.*"},
                                            RunOptions{directory_.Path(), {}, {}});
    EXPECT_EQ(run.exitCode, 0) << action << ": " << run.output;
    // A position of 0 means the output starts with this line, with no complaint before it.
    EXPECT_EQ(run.output.find("Updating ZIP: out\\SONG.ZIP\r\n"), 0u)
        << action << ": " << run.output;
  }
  EXPECT_EQ(NamesIn(ListArchive(Archive())), (std::vector<std::string>{"SONG.MOD", "SONG.TXT"}));
}

TEST_F(PkzipTest, AFileThatCannotBeOpenedIsEighteen) {
  // The run below uses another user id, which has to be able to enter the directory, read it and
  // create files in "out".
  chmod(directory_.Path().c_str(), 0777);
  chmod((directory_ / "out").c_str(), 0777);
  WriteFile(directory_ / "SONG.MOD", "song");
  WriteFile(directory_ / "SONG.TXT", "secret");
  // Mode 0200 lets nobody read the file. Root isn't held back by permission bits, which is why the
  // run is given a user id that is.
  chmod((directory_ / "SONG.TXT").c_str(), 0200);
  const RunResult run =
      RunDoscmd(directory_.Path(), "/C PKZIP -a out\\SONG SONG.*", UserBoundByPermissions());
  EXPECT_EQ(run.exitCode, 18) << run.output;
  EXPECT_NE(run.output.find("\r\nCan't open file: SONG.TXT\r\n"), std::string::npos) << run.output;
  // SONG.MOD could be read, yet no archive is written with just that one: a file that can't be
  // opened ends the whole run.
  EXPECT_TRUE(NamesInDirectory(directory_ / "out").empty());
}

// An update puts its new archive in place only over the file it read: a
// program that saves another file under the name in the meantime (as an
// editor does, by rename) keeps it, and an archive removed meanwhile is
// simply put back updated.
TEST_F(PkzipTest, AnUpdateReplacesOnlyTheArchiveItRead) {
  // One row for each thing that can happen to the archive between reading it and replacing it.
  struct Case {
    std::string label;
    std::string act;  // what another program does as the new archive is put in place
    int exitCode;
    std::vector<std::string> entries;  // empty: the other program's file stands
  };
  const std::vector<Case> cases = {
      {"nothing", "", 0, {"NEW.MOD", "SONG.MOD"}},
      {"a file saved by rename", "save", 15, {}},
      {"the archive removed", "remove", 0, {"NEW.MOD", "SONG.MOD"}},
  };
  WriteFile(directory_ / "SONG.MOD", "song");
  WriteFile(directory_ / "NEW.MOD", "new song");
  for (const Case& c : cases) {
    // Each row starts from a fresh "out", as the row before may have left another program's file
    // under the archive's name.
    std::filesystem::remove_all(directory_ / "out");
    std::filesystem::create_directory(directory_ / "out");
    ASSERT_EQ(Pkzip("-a out\\SONG SONG.MOD").exitCode, 0) << c.label;
    const std::string archive = Archive();
    const std::string saved = directory_ / "out/.saving";
    // Called while doscmd is stopped just before it puts the new archive in place, so the change
    // always falls into that gap and doesn't depend on timing.
    const auto act = [&] {
      if (c.act == "save") {
        WriteFile(saved, "another program's file");
        // The rename puts a different file under the same name, so it isn't enough for PKZIP to
        // see that the name still exists.
        rename(saved.c_str(), archive.c_str());
      }
      if (c.act == "remove") unlink(archive.c_str());
    };
    bool held = false;
    const RunResult run = RunHeldAtSyscall(
        DOSCMD_BINARY, {"/C", "PKZIP", "-a", "out\\SONG", "NEW.MOD"},
        RunOptions{directory_.Path(), {}, {}}, {SyscallHold::Kind::Placing, "SONG.ZIP"}, act, held);
    // Without this the row "nothing" would pass even if doscmd was never stopped, and the other
    // rows would fail for a misleading reason.
    ASSERT_TRUE(held) << c.label;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.label << ": " << run.output;
    if (c.entries.empty()) {
      EXPECT_EQ(ReadFile(archive), "another program's file") << c.label;
    } else {
      EXPECT_EQ(NamesIn(ListArchive(archive)), c.entries) << c.label;
      EXPECT_TRUE(ArchiveTestsClean(archive)) << c.label;
    }
    // Checked for all rows: the refused update has to remove its own new archive as well.
    EXPECT_EQ(NamesInDirectory(directory_ / "out"), std::vector<std::string>{"SONG.ZIP"})
        << c.label;
  }
}

// A large file is read again as the archive is written; what stands under
// its name by then goes in only if it is the file that was checked: a FIFO
// put there neither blocks PKZIP nor goes in.
TEST_F(PkzipTest, AStreamedFileIsReadAgainOnlyAsTheFileChecked) {
  WriteFile(directory_ / "BIG.MOD", RandomData(2 << 20));
  const std::string source = directory_ / "BIG.MOD";
  const std::string aside = directory_ / "big.fifo";
  const auto act = [&] {
    // The FIFO is made under another name and then renamed over the file, so the source's name is
    // there at every moment. Opening a FIFO for reading normally waits for a writer, and there is
    // none here, so a plain open would hang the run.
    mkfifo(aside.c_str(), 0644);
    rename(aside.c_str(), source.c_str());
  };
  bool held = false;
  const RunResult run = RunHeldAtSyscall(
      DOSCMD_BINARY, {"/C", "PKZIP", "-a", "out\\SONG", "BIG.MOD"},
      RunOptions{directory_.Path(), {}, {}}, {SyscallHold::Kind::Reading, "BIG.MOD", 2}, act, held);
  ASSERT_TRUE(held);
  // The same code as for a file that can't be opened, and again no archive is left.
  EXPECT_EQ(run.exitCode, 18) << run.output;
  EXPECT_TRUE(NamesInDirectory(directory_ / "out").empty());
}

// What the archive's name leads to is judged as it is opened: a read-only
// archive put there after the first look is kept as it is, as any other.
TEST_F(PkzipTest, AReadOnlyArchiveSwappedInBeforeTheReadIsKept) {
  WriteFile(directory_ / "SONG.MOD", "song");
  WriteFile(directory_ / "NEW.MOD", "new song");
  ASSERT_EQ(Pkzip("-a out\\SONG SONG.MOD").exitCode, 0);
  const std::string archive = Archive();
  const std::string copy = directory_ / "out/.copy";
  // The copy has the same bytes as the archive and differs only in its mode and in being another
  // file. The mode is set before the rename, since it moves along with the file.
  std::filesystem::copy_file(archive, copy);
  chmod(copy.c_str(), 0444);
  const std::string before = ReadFile(archive);
  const auto act = [&] { rename(copy.c_str(), archive.c_str()); };
  bool held = false;
  const RunResult run = RunHeldAtSyscall(
      DOSCMD_BINARY, {"/C", "PKZIP", "-a", "out\\SONG", "NEW.MOD"},
      RunOptions{directory_.Path(), {}, {}}, {SyscallHold::Kind::Reading, "SONG.ZIP"}, act, held);
  ASSERT_TRUE(held);
  // Only a failure is asked for here, not a certain code; what counts is that the bytes and the
  // directory below are unchanged.
  EXPECT_NE(run.exitCode, 0) << run.output;
  EXPECT_EQ(ReadFile(archive), before);
  EXPECT_EQ(NamesInDirectory(directory_ / "out"), std::vector<std::string>{"SONG.ZIP"});
}

TEST_F(PkzipTest, DiskFullLeavesTheOldArchiveAndNoTemporary) {
  std::filesystem::create_directory(directory_ / "disk");
  ScopedTmpfs disk(directory_ / "disk", "256k");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  WriteFile(directory_ / "SMALL.TXT", "small");
  // Random data can't be shrunk, so 1 MiB is sure not to fit on the 256 KiB disk even with -ex.
  WriteFile(directory_ / "BIG.DAT", RandomData(1 << 20));
  ASSERT_EQ(RunDoscmd(directory_.Path(), "/C PKZIP -a disk\\SONG SMALL.TXT").exitCode, 0);
  const std::string before = ReadFile(directory_ / "disk/SONG.ZIP");

  const RunResult run = RunDoscmd(directory_.Path(), "/C PKZIP -a -ex disk\\SONG BIG.DAT");
  EXPECT_EQ(run.exitCode, 14) << run.output;
  EXPECT_NE(run.output.find("\r\nDisk full writing ZIP file: disk\\SONG.ZIP\r\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(ReadFile(directory_ / "disk/SONG.ZIP"), before);
  EXPECT_EQ(NamesInDirectory(directory_ / "disk"), std::vector<std::string>{"SONG.ZIP"});
  // This works only if the failed run gave back the space its unfinished archive had taken.
  EXPECT_EQ(RunDoscmd(directory_.Path(), "/C PKZIP -a disk\\SONG SMALL.TXT").exitCode, 0)
      << "the space came back";
}

TEST_F(PkzipTest, ReadOnlyDiskIsFifteen) {
  std::filesystem::create_directory(directory_ / "disk");
  ScopedTmpfs disk(directory_ / "disk", "1m");
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs";
  WriteFile(directory_ / "SONG.MOD", "song");
  ASSERT_EQ(RunDoscmd(directory_.Path(), "/C PKZIP -a disk\\SONG SONG.MOD").exitCode, 0);
  const std::string before = ReadFile(directory_ / "disk/SONG.ZIP");
  // The disk is made read-only after the first archive is on it, so the loop covers both an update
  // (SONG) and a new archive (NEW), with the same message and code.
  ASSERT_TRUE(disk.MakeReadOnly());
  WriteFile(directory_ / "SONG.TXT", "more");
  for (const std::string archive : {"SONG", "NEW"}) {
    const RunResult run = RunDoscmd(directory_.Path(), "/C PKZIP -a disk\\" + archive + " SONG.*");
    EXPECT_EQ(run.exitCode, 15) << archive;
    EXPECT_NE(run.output.find("Can't create ZIP file: disk\\" + archive + ".ZIP"),
              std::string::npos)
        << run.output;
  }
  EXPECT_EQ(ReadFile(directory_ / "disk/SONG.ZIP"), before);
}

// Names that look like an archive's temporaries are the user's files, for a
// new archive and an updated one alike, and beside a link's target too.
TEST_F(PkzipTest, FilesNamedLikeTemporariesAreNeverRemoved) {
  const std::vector<std::string> lookalikes = {"SONG.ZIP.backup", "SONG.ZIP.old123",
                                               "SONG.ZIP.aB3xY9", "OTHER.ZIP.aB3xY9",
                                               ".SONG.ZIP.new-aB3xY9aB3xY9"};
  std::filesystem::create_directory(directory_ / "else");
  // The link's target is an empty file, and its path is relative to "out", where the link stands.
  WriteFile(directory_ / "else/real.zip", "");
  ASSERT_EQ(symlink("../else/real.zip", Archive("LINKED.ZIP").c_str()), 0);
  for (const std::string& name : lookalikes) {
    WriteFile(Archive(name), "precious " + name);
    // The part after ".ZIP" is hung on the target's name: in "SONG.ZIP.backup" it is found at 4,
    // so the rest from 8 gives "else/real.zip.backup". Two of the names end alike and so share one
    // file here, with the same content.
    WriteFile(directory_ / ("else/real.zip" + name.substr(name.find(".ZIP") + 4)), "precious");
  }
  WriteFile(directory_ / "SONG.MOD", "song");
  // SONG is named twice so that the first run creates it and the second updates it. The exit codes
  // don't matter here, only what is left of the other files.
  for (const std::string archive : {"out\\SONG", "out\\SONG", "out\\LINKED"})
    Pkzip("-a " + archive + " SONG.MOD");
  for (const std::string& name : lookalikes) {
    EXPECT_EQ(ReadFile(Archive(name)), "precious " + name);
    EXPECT_EQ(ReadFile(directory_ / ("else/real.zip" + name.substr(name.find(".ZIP") + 4))),
              "precious");
  }
  // The two more are SONG.ZIP and LINKED.ZIP; with the five lookalikes that makes 7, and any
  // temporary would make it more.
  EXPECT_EQ(NamesInDirectory(directory_ / "out").size(), lookalikes.size() + 2);
}

// A link under the archive's name is neither written through nor replaced:
// whatever it leads to keeps its bytes, the link stays, and the archive is
// refused with 15.
TEST_F(PkzipTest, AnArchiveNameThatIsALinkIsRefused) {
  WriteFile(directory_ / "SONG.MOD", "the song");
  WriteFile(directory_ / "OTHER.TXT", "other");
  // Makes a real archive and moves it out of "out", so that one of the links leads to a file PKZIP
  // could otherwise update.
  ASSERT_EQ(Pkzip("-a out\\VALID OTHER.TXT").exitCode, 0);
  std::filesystem::create_directory(directory_ / "else");
  std::filesystem::rename(Archive("VALID.ZIP"), directory_ / "else/valid.zip");
  const std::string valid = ReadFile(directory_ / "else/valid.zip");
  WriteFile(directory_ / "else/plain.txt", "a plain file");
  struct Case {
    std::string target;
    std::string bytes;  // of the target, when it is a file
    std::string message;
  };
  const std::string link = "ZIP file is a link: out\\SONG.ZIP";
  // A dangling link is hidden from the DOS view, which creates nothing there.
  const std::vector<Case> cases = {
      {"../else/valid.zip", valid, link},
      {"../else/plain.txt", "a plain file", link},
      {"../else/missing.zip", "", "Can't create ZIP file: out\\SONG.ZIP"},
      {"../else", "", link},
      {"../SONG.MOD", "the song", link}};
  for (const Case& test : cases) {
    // Removes the link itself, not what it leads to; in the first round there is nothing to
    // remove, which isn't an error.
    std::filesystem::remove(Archive());
    ASSERT_EQ(symlink(test.target.c_str(), Archive().c_str()), 0);
    const RunResult run = Pkzip("-a out\\SONG SONG.MOD");
    EXPECT_EQ(run.exitCode, 15) << test.target << ": " << run.output;
    EXPECT_NE(run.output.find(test.message), std::string::npos)
        << test.target << ": " << run.output;
    // is_symlink looks at the link, while ReadFile below follows it, so together they show that
    // neither the link nor its target was changed.
    EXPECT_TRUE(std::filesystem::is_symlink(Archive())) << test.target;
    EXPECT_EQ(std::filesystem::read_symlink(Archive()), test.target);
    // The rows for the missing target and the directory have no bytes to compare.
    if (!test.bytes.empty()) {
      EXPECT_EQ(ReadFile(Archive()), test.bytes) << test.target;
    }
  }
  EXPECT_EQ(NamesInDirectory(directory_ / "out"), std::vector<std::string>{"SONG.ZIP"});
  // missing.zip isn't in the list, so nothing was created through the dangling link.
  EXPECT_EQ(NamesInDirectory(directory_ / "else"),
            (std::vector<std::string>{"plain.txt", "valid.zip"}));
}

// A second hard link to the archive is another name of the user's: the
// update replaces the archive's name only, and that name keeps the old bytes.
TEST_F(PkzipTest, AnArchiveWithASecondHardLinkIsReplacedUnderItsNameOnly) {
  WriteFile(directory_ / "OTHER.TXT", "other");
  WriteFile(directory_ / "SONG.MOD", "the song");
  ASSERT_EQ(Pkzip("-a out\\SONG OTHER.TXT").exitCode, 0);
  const std::string before = ReadFile(Archive());
  // Both names now stand for one file. Writing into it in place would change copy.zip too;
  // replacing the name leaves copy.zip with the old file.
  ASSERT_EQ(link(Archive().c_str(), (directory_ / "copy.zip").c_str()), 0);
  ASSERT_EQ(Pkzip("-a out\\SONG SONG.MOD").exitCode, 0);
  EXPECT_TRUE(ReadFile(directory_ / "copy.zip") == before);
  EXPECT_EQ(Extracted(Archive(), "SONG.MOD"), "the song");
}

// Streamed data is deflated as it is written, unless a look at it first
// shows that deflate could not make it smaller.
TEST_F(PkzipTest, FilesAbove64MiBAreStreamed) {
  // 64 * 1048576 + 1 = 67108865, one byte above the limit.
  constexpr std::size_t Size = (std::size_t{64} << 20) + 1;
  WriteFile(directory_ / "ZERO.DAT", "");
  // Extending the empty file makes it read as zeros, without building 64 MiB of them in memory.
  ASSERT_EQ(truncate((directory_ / "ZERO.DAT").c_str(), static_cast<off_t>(Size)), 0);
  WriteFile(directory_ / "NOISE.DAT", RandomData(Size));
  const std::vector<std::pair<std::string, std::string>> cases = {{"ZERO", "defX"},
                                                                  {"NOISE", "stor"}};
  for (const auto& [name, method] : cases) {
    const RunResult run = Pkzip("-a -ex out\\" + name + " " + name + ".DAT");
    ASSERT_EQ(run.exitCode, 0) << name;
    // The line for a streamed file has no percentage, unlike the "Deflating (66%)" shown for a
    // small one.
    EXPECT_NE(run.output.find(method == "stor" ? "  Storing\r\n" : "  Deflating\r\n"),
              std::string::npos)
        << run.output;
    const std::vector<ListedEntry> entries = ListArchive(Archive(name + ".ZIP"));
    ASSERT_EQ(entries.size(), 1u) << name;
    // The listed size has to be the full length, including the one byte above 64 MiB.
    EXPECT_EQ(entries[0].size, Size) << name;
    EXPECT_EQ(entries[0].method, method) << name;
    EXPECT_EQ(entries[0].host, "fat") << name;
    EXPECT_TRUE(ArchiveTestsClean(Archive(name + ".ZIP"))) << name;
  }
}

}  // namespace
