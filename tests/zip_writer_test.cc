// SPDX-License-Identifier: MIT
#include <fcntl.h>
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

std::string Digest(const std::string& path) {
  return ShellOutput("sha256sum < " + path).substr(0, 64);
}

// The interpreter's own writer gives the bytes that libzip gave PKZIP's
// archives before it (the digests are of libzip's archives of the same
// files, at the same time), so that every reader sees one kind of archive.
// Data deflated in pieces is the one exception: its entries are laid out as
// libzip lays them out, around the pieces' joined stream, and their digests
// are of this writer's archives.
TEST(ZipWriterTest, NewArchivesAreByteForByteThoseOfLibzip) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> files;
    std::string tail;  // options, then the filespecs
    std::vector<std::string> readOnly;
    std::vector<std::pair<std::string, off_t>> sparse;
    std::string digest;
  };
  const std::string readsAsUtf8 = "\xe2\x94\x9c\xe2\x8c\x90.DAT";  // CP437 C3 A9 once converted
  const std::vector<Case> cases = {
      {"empty file",
       {{"EMPTY.DAT", ""}},
       "-ex EMPTY.DAT",
       {},
       {},
       "bf8c55646787f17225012d3977c0e155e007bba071bbcc86d452eaacb204b227"},
      {"one byte",
       {{"ONE.DAT", "x"}},
       "-ex ONE.DAT",
       {},
       {},
       "42ff7252537d65079c3046bfe5cf868e1cad4b6746325246d1b1540b4f20448e"},
      {"small text",
       {{"SONG.MOD", TextData(300)}},
       "-ex SONG.*",
       {},
       {},
       "22c1dcd48c64af8abfbfbe49c3700a6434987c3f58f4d8a664c3a24e2b308892"},
      {"incompressible",
       {{"NOISE.DAT", RandomData(5000)}},
       "-ex NOISE.DAT",
       {},
       {},
       "581e55c88059612092ce0c2dc2455e1a6d43221574277400e62ee4774fd6e392"},
      {"above 64 KiB",
       {{"SONG.MOD", TextData(300000)}},
       "-ex SONG.MOD",
       {},
       {},
       "136964619a3e472cf3bb2a30fbd5d0877905c5e108d13a2b51a34ed00b985153"},
      {"several of one base name and the description",
       {{"SONG.MOD", TextData(50000)},
        {"song.txt", "notes"},
        {"SONG", "no extension"},
        {"SONGS.MOD", "other base"},
        {"FILE_ID.DIZ", "MOD sound file\r\n"}},
       "-ex SONG.*  FILE_ID.DIZ",
       {},
       {},
       "2a726e697c4d08163f306546114da1ea5cbba8c39b656861163f499c14d10980"},
      {"read-only source",
       {{"SONG.MOD", TextData(20000)}, {"SONG.TXT", "read only"}},
       "-ex SONG.*",
       {"SONG.TXT"},
       {},
       "82b945113e47ca68c43aa314660b40486bd3c42542479fb85b02664a4912794d"},
      {"normal, with data it stores",
       {{"A.DAT", TextData(100000)}, {"B.DAT", RandomData(1000)}},
       "-en *.DAT",
       {},
       {},
       "be3387347465d5abaee75a47ef7b834c7da8d78e63adafb32ba0b3e3c9d74582"},
      {"fast",
       {{"A.DAT", TextData(100000)}},
       "-ef A.DAT",
       {},
       {},
       "8a1f23145c4692c7e92d3884ec364441728f8852fedafd0d829a52701c1f530a"},
      {"super fast",
       {{"A.DAT", TextData(100000)}},
       "-es A.DAT",
       {},
       {},
       "f47f6ff44bef69bdd41da2ead3d2db870aa14129c8bba800ae931fe4281ea5cf"},
      {"stored",
       {{"A.DAT", TextData(100000)}},
       "-e0 A.DAT",
       {},
       {},
       "2f847779f73d2041f4e39881cb30d8f9944f6adbdb5f044bd54decf7b276277c"},
      {"a name that reads as UTF-8",
       {{readsAsUtf8, "x"}, {"ONE.DAT", "y"}},
       "-ex *.DAT",
       {},
       {},
       "80b7f730be2c55bd8f6439eb2ba69d4047288dc225761a15f77fb4f53d8f8d67"},
      {"names that need aliases",
       {{"my song.dat", "x"}, {"x.flac", "y"}},
       "-ex *.*",
       {},
       {},
       "bd4b6c2005ac34f0ebdf9fdfd9f48646fe0f69ff498f8f078504ddf55fd6a968"},
      {"streamed above 64 MiB",
       {{"SMALL.TXT", "small"}},
       "-ex *.*",
       {},
       {{"BIG.DAT", (off_t{64} << 20) + 1}},
       "11ae4e9f6bd8fb0a927e7d5873273015378557b0c282fe14a11f66a7a50f838e"},
      {"streamed once 64 MiB are held",
       {},
       "-es *.DAT",
       {},
       {{"A.DAT", off_t{40} << 20}, {"B.DAT", off_t{30} << 20}},
       "8ef9b36ec7c9fc1937d67e2bffe60ee34114a00ebeace0d13a8e0020a0d77ee5"},
      {"streamed and stored",
       {},
       "-e0 BIG.DAT",
       {},
       {{"BIG.DAT", (off_t{64} << 20) + 7}},
       "b162ce78ccb024c0d63699c2457244ba5eb654ead64f40249834a8e8917b93ba"},
      {"streamed, and stored as deflate cannot shrink it",
       {{"NOISE.DAT", RandomData((std::size_t{64} << 20) + 3)}},
       "-ex NOISE.DAT",
       {},
       {},
       "563efa5770871f64a081f1a6877b3ac006feac0656d3dc82f31d568212c560a6"},
  };
  for (const Case& test : cases) {
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory / "out");
    for (const auto& [name, content] : test.files) WriteFile(directory / name, content);
    for (const auto& [name, size] : test.sparse) MakeSparse(directory / name, size);
    // 18 November 1995, noon, in the time zone the runs are given.
    const timespec stamp[2] = {{816696000, 0}, {816696000, 0}};
    for (const auto& entry : std::filesystem::directory_iterator(directory.Path())) {
      if (entry.is_regular_file()) {
        ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), stamp, 0), 0);
      }
    }
    for (const std::string& name : test.readOnly) chmod((directory / name).c_str(), 0444);

    const std::vector<std::string> words = Words(test.tail);
    const RunOptions options{directory.Path(), {{"TZ", "UTC"}}, {}};
    const RunResult made = RunProgramForTest(
        DOSCMD_BINARY, Words("/C PKZIP.EXE -a " + words[0] + " out\\NEW " + test.tail.substr(4)),
        options);
    ASSERT_EQ(made.exitCode, 0) << test.label << ": " << made.output;
    EXPECT_EQ(Digest(directory / "out/NEW.ZIP"), test.digest) << test.label;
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

// Past 65,535 entries the count stands in ZIP64 end records, which every
// reader takes.
TEST(ZipWriterTest, AnArchiveOfMoreThan65535FilesHasZip64EndRecords) {
  TemporaryDirectory directory;
  ASSERT_EQ(ShellOutput("cd '" + directory.Path() +
                        "' && python3 -c \"for n in range(70000): open('F%05d.TXT' % n, "
                        "'w').write(str(n))\" && echo made"),
            "made\n");
  const RunResult run =
      RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "-e0", "MANY", "*.TXT"},
                        RunOptions{directory.Path(), {}, {}});
  ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 400);
  const std::string archive = directory / "MANY.ZIP";
  EXPECT_TRUE(ArchiveTestsClean(archive));
  EXPECT_EQ(ShellOutput("python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                        "print(len(z.infolist()), z.testzip(), z.read(\"F69999.TXT\"))' '" +
                        archive + "'"),
            "70000 None b'69999'\n");
  EXPECT_EQ(ShellOutput("7z t -bd '" + archive + "' | grep -c 'Everything is Ok'"), "1\n");
}

// The interpreter starts twice for every file: it must not load libzip,
// nor carry it linked in, for new archives or existing ones.
TEST(ZipWriterTest, TheInterpreterDoesNotLoadLibzip) {
  const std::string needed = ShellOutput("readelf -d " DOSCMD_BINARY " 2>&1");
  EXPECT_EQ(needed.find("libzip"), std::string::npos) << needed;
  EXPECT_EQ(ShellOutput("nm " DOSCMD_BINARY " 2>&1 | grep -c ' zip_open' || true"), "0\n");
}

}  // namespace
