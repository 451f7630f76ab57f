#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/test_data.h"

namespace {

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream stream(text);
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

void MakeSparse(const std::string& path, off_t size) {
  WriteFile(path, "");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
}

bool ArchiveTestsClean(const std::string& archive) {
  const RunResult run = RunProgramForTest("/usr/bin/unzip", {"-t", archive}, RunOptions{});
  return run.exitCode == 0 && run.output.find("No errors detected") != std::string::npos;
}

// Peak resident KiB of the interpreter packing BASE.DAT of the directory
// into out\\BASE.ZIP. It starts from the small measuring process: spawned
// from here, it would be charged the peak of this test process as its own.
long PackingPeakKib(const std::string& directory, const std::string& base) {
  const std::string log = directory + "/peak.log";
  std::vector<std::string> measured = {"--into", log, DOSCMD_BINARY};
  for (const std::string& word : Words("/C PKZIP -a -ex out\\" + base + " " + base + ".DAT"))
    measured.push_back(word);
  const RunResult run =
      RunProgramForTest(PEAK_MEMORY_BINARY, measured, RunOptions{directory, {}, {}});
  if (run.exitCode != 0) return -1;
  const std::string peak = ReadFile(log);
  std::filesystem::remove(log);
  return std::stol(peak.substr(peak.find(' ') + 1));
}

// A new archive comes from the interpreter's own writer, an existing one
// from the updater over libzip; both must give the same bytes for the
// same files, so that every reader sees one kind of archive.
TEST(ZipWriterTest, NewArchivesAreByteForByteThoseOfLibzip) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;
    std::string tail;  // options, then the filespecs
    std::vector<std::string> readOnly;
    std::vector<std::pair<std::string, off_t>> sparse;
  };
  const std::string readsAsUtf8 = "\xe2\x94\x9c\xe2\x8c\x90.DAT";  // CP437 C3 A9 once converted
  const std::vector<Case> cases = {
      {"empty file", {{"EMPTY.DAT", ""}}, "-ex EMPTY.DAT", {}, {}},
      {"one byte", {{"ONE.DAT", "x"}}, "-ex ONE.DAT", {}, {}},
      {"small text", {{"SONG.MOD", TextData(300)}}, "-ex SONG.*", {}, {}},
      {"incompressible", {{"NOISE.DAT", RandomData(5000)}}, "-ex NOISE.DAT", {}, {}},
      {"above 64 KiB", {{"SONG.MOD", TextData(300000)}}, "-ex SONG.MOD", {}, {}},
      {"several of one base name and the description",
       {{"SONG.MOD", TextData(50000)},
        {"song.txt", "notes"},
        {"SONG", "no extension"},
        {"SONGS.MOD", "other base"},
        {"FILE_ID.DIZ", "MOD sound file\r\n"}},
       "-ex SONG.*  FILE_ID.DIZ",
       {},
       {}},
      {"read-only source", {{"SONG.MOD", TextData(20000)}, {"SONG.TXT", "read only"}},
       "-ex SONG.*", {"SONG.TXT"}, {}},
      {"normal, with data it stores",
       {{"A.DAT", TextData(100000)}, {"B.DAT", RandomData(1000)}},
       "-en *.DAT",
       {},
       {}},
      {"fast", {{"A.DAT", TextData(100000)}}, "-ef A.DAT", {}, {}},
      {"super fast", {{"A.DAT", TextData(100000)}}, "-es A.DAT", {}, {}},
      {"stored", {{"A.DAT", TextData(100000)}}, "-e0 A.DAT", {}, {}},
      {"a name that reads as UTF-8", {{readsAsUtf8, "x"}, {"ONE.DAT", "y"}}, "-ex *.DAT", {}, {}},
      {"names that need aliases", {{"my song.dat", "x"}, {"x.flac", "y"}}, "-ex *.*", {}, {}},
      {"streamed above 64 MiB",
       {{"SMALL.TXT", "small"}},
       "-ex *.*",
       {},
       {{"BIG.DAT", (off_t{64} << 20) + 1}}},
      {"streamed once 64 MiB are held",
       {},
       "-es *.DAT",
       {},
       {{"A.DAT", off_t{40} << 20}, {"B.DAT", off_t{30} << 20}}},
      {"streamed and stored", {}, "-e0 BIG.DAT", {}, {{"BIG.DAT", (off_t{64} << 20) + 7}}},
      {"streamed, and stored as deflate cannot shrink it",
       {{"NOISE.DAT", RandomData((std::size_t{64} << 20) + 3)}},
       "-ex NOISE.DAT",
       {},
       {}},
  };
  for (const Case& test : cases) {
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory / "out");
    for (const auto& [name, content] : test.files) WriteFile(directory / name, content);
    for (const auto& [name, size] : test.sparse) MakeSparse(directory / name, size);
    for (const std::string& name : test.readOnly) chmod((directory / name).c_str(), 0444);

    const std::vector<std::string> words = Words(test.tail);
    std::vector<std::string> updater = {"-a", words[0], "out\\OLD"};
    updater.insert(updater.end(), words.begin() + 1, words.end());
    const RunResult old =
        RunProgramForTest(UPDATER_BINARY, updater, RunOptions{directory.Path(), {}, {}});
    const RunResult made = RunProgramForTest(
        DOSCMD_BINARY, Words("/C PKZIP.EXE -a " + words[0] + " out\\NEW " + test.tail.substr(4)),
        RunOptions{directory.Path(), {}, {}});
    ASSERT_EQ(old.exitCode, 0) << test.label << ": " << old.output;
    ASSERT_EQ(made.exitCode, 0) << test.label << ": " << made.output;
    std::string shown = old.output;
    shown.replace(shown.find("OLD.ZIP"), 3, "NEW");
    EXPECT_EQ(made.output, shown) << test.label;
    const std::string archive = ReadFile(directory / "out/NEW.ZIP");
    EXPECT_TRUE(archive == ReadFile(directory / "out/OLD.ZIP")) << test.label;
    EXPECT_TRUE(ArchiveTestsClean(directory / "out/NEW.ZIP")) << test.label;
  }
}

// Streamed, and deflated in pieces on every core, four times the data
// takes no more memory.
TEST(ZipWriterTest, StreamingTakesNoMoreMemoryForALargerFile) {
  struct Case {
    std::string label;
    std::function<void(const std::string&, off_t)> make;
    off_t small;
  };
  const std::vector<Case> cases = {
      {"sparse", MakeSparse, off_t{80} << 20},
      {"text",
       [](const std::string& path, off_t size) {
         WriteFile(path, TextData(static_cast<std::size_t>(size)));
       },
       off_t{16} << 20},
  };
  for (const Case& test : cases) {
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory / "out");
    test.make(directory / "BIG.DAT", test.small);
    test.make(directory / "HUGE.DAT", 4 * test.small);
    const long big = PackingPeakKib(directory.Path(), "BIG");
    const long huge = PackingPeakKib(directory.Path(), "HUGE");
    ASSERT_GT(big, 0) << test.label;
    ASSERT_GT(huge, 0) << test.label;
    EXPECT_LT(huge - big, 4 * 1024) << test.label << ": " << big << " KiB, then " << huge << " KiB";
    EXPECT_TRUE(ArchiveTestsClean(directory / "out/HUGE.ZIP")) << test.label;
  }
}

// Data that deflate cannot make smaller is held once: no second buffer is
// filled by a deflate pass whose output would be thrown away.
TEST(ZipWriterTest, HeldIncompressibleDataTakesNoSecondBuffer) {
  constexpr std::size_t Small = std::size_t{8} << 20;
  constexpr std::size_t Large = std::size_t{40} << 20;
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory / "out");
  WriteFile(directory / "SMALL.DAT", RandomData(Small));
  WriteFile(directory / "LARGE.DAT", RandomData(Large));
  const long small = PackingPeakKib(directory.Path(), "SMALL");
  const long large = PackingPeakKib(directory.Path(), "LARGE");
  ASSERT_GT(small, 0);
  ASSERT_GT(large, 0);
  const long heldKib = static_cast<long>((Large - Small) >> 10);
  EXPECT_LT(large - small, heldKib * 5 / 4)
      << small << " KiB for 8 MiB, " << large << " KiB for 40 MiB";
  EXPECT_TRUE(ArchiveTestsClean(directory / "out/LARGE.ZIP"));
}

// The interpreter starts twice for every file: it must not load libzip,
// which only the updater of existing archives needs.
TEST(ZipWriterTest, TheInterpreterDoesNotLoadLibzip) {
  const std::string needed = ShellOutput("readelf -d " DOSCMD_BINARY " 2>&1");
  EXPECT_EQ(needed.find("libzip"), std::string::npos) << needed;
  EXPECT_NE(ShellOutput("readelf -d " UPDATER_BINARY).find("libzip"), std::string::npos);
}

}  // namespace
