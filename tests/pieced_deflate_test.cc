// SPDX-License-Identifier: MIT
#include "doscmd/pieced_deflate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/test_data.h"

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;
constexpr std::size_t Piece = DeflatePieceSize;

// Real text: the system's C headers one after another, in the order of
// their paths, up to size bytes.
std::string HeaderText(std::size_t size) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           "/usr/include", std::filesystem::directory_options::skip_permission_denied)) {
    if (entry.is_regular_file() && entry.path().extension() == ".h") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  std::string text;
  for (const std::string& path : paths) {
    if (text.size() >= size) break;
    text += ReadFile(path);
  }
  text.resize(size);
  return text;
}

RunResult Pkzip(const std::string& directory, const std::vector<std::string>& words, bool oneCore) {
  std::vector<std::string> arguments = {"/C", "PKZIP"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  if (!oneCore) return RunProgramForTest(DOSCMD_BINARY, arguments, RunOptions{directory, {}, {}});
  arguments.insert(arguments.begin(), {"-c", "0", DOSCMD_BINARY});
  return RunProgramForTest("/usr/bin/taskset", arguments, RunOptions{directory, {}, {}});
}

// What unzip, Python's zipfile and bsdtar each read back of the entry.
std::vector<std::string> ReadBack(const std::string& archive, const std::string& name) {
  const std::string quoted = "'" + archive + "' '" + name + "'";
  return {
      RunProgramForTest("/usr/bin/unzip", {"-p", archive, name}, RunOptions{}).output,
      ShellOutput("python3 -c 'import sys, zipfile; "
                  "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))' " +
                  quoted),
      ShellOutput("bsdtar -xOf " + quoted),
  };
}

// Data of two pieces and more is deflated on every core the interpreter
// may use, and the archive is the same whether that is one core or all.
TEST(PiecedDeflateTest, OneCoreAndAllCoresMakeTheSameArchive) {
  struct Case {
    std::string label;
    std::string option;
    std::string data;
  };
  const std::string text = HeaderText(5 * MiB + 17);
  const std::vector<Case> cases = {
      {"text over many pieces", "-ex", text},
      {"just the smallest pieced size", "-ex", text.substr(0, PiecedDataThreshold)},
      {"an exact number of pieces", "-ex", text.substr(0, 7 * Piece)},
      {"a piece deflate cannot shrink", "-ex",
       text.substr(0, 2 * Piece + 5) + RandomData(Piece) + text.substr(0, Piece)},
      {"super fast", "-es", TextData(3 * MiB + 1)},
      {"normal", "-en", text.substr(MiB, 3 * MiB)},
  };
  for (const Case& test : cases) {
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory / "out");
    WriteFile(directory / "BIG.DAT", test.data);
    const RunResult all =
        Pkzip(directory.Path(), {"-a", test.option, "out\\ALL", "BIG.DAT"}, false);
    const RunResult one = Pkzip(directory.Path(), {"-a", test.option, "out\\ONE", "BIG.DAT"}, true);
    ASSERT_EQ(all.exitCode, 0) << test.label << ": " << all.output;
    ASSERT_EQ(one.exitCode, 0) << test.label << ": " << one.output;
    const std::string archive = ReadFile(directory / "out/ALL.ZIP");
    EXPECT_TRUE(archive == ReadFile(directory / "out/ONE.ZIP")) << test.label;
    EXPECT_LT(archive.size(), test.data.size()) << test.label;
    for (const std::string& read : ReadBack(directory / "out/ALL.ZIP", "BIG.DAT")) {
      EXPECT_TRUE(read == test.data) << test.label << ": " << read.size() << " bytes read back";
    }
  }
}

// -ex packs large text smaller than zip -9 does: a slower level pays on
// every core.
TEST(PiecedDeflateTest, LargeTextPacksSmallerThanZip9) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory / "out");
  WriteFile(directory / "BIG.DAT", HeaderText(6 * MiB));
  ASSERT_EQ(Pkzip(directory.Path(), {"-a", "-ex", "out\\BIG", "BIG.DAT"}, false).exitCode, 0);
  ShellOutput("cd '" + directory.Path() + "' && zip -9 -q -X out/zip9.zip BIG.DAT");
  const auto ours = std::filesystem::file_size(directory / "out/BIG.ZIP");
  const auto zip9 = std::filesystem::file_size(directory / "out/zip9.zip");
  EXPECT_LT(ours * 100, zip9 * 98) << ours << " bytes against zip -9's " << zip9;
}

// The bytes up to the central directory, from the end record.
std::string EntriesOf(const std::string& archive) {
  const std::string end = archive.substr(archive.size() - 22);
  std::uint32_t directoryAt = 0;
  for (int index = 3; index >= 0; --index)
    directoryAt = directoryAt << 8 | static_cast<unsigned char>(end[16 + index]);
  return archive.substr(0, directoryAt);
}

// An update deflates its new entries in pieces as a new archive does: the
// same entry, byte for byte, on one core and on all, smaller than zip -9's.
TEST(PiecedDeflateTest, AnUpdateDeflatesItsNewEntryInPiecesAsANewArchiveDoes) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory / "out");
  WriteFile(directory / "BIG.DAT", HeaderText(3 * MiB + 5));
  WriteFile(directory / "A.TXT", "kept");
  for (const char* archive : {"out\\ALL", "out\\ONE"}) {
    ASSERT_EQ(Pkzip(directory.Path(), {"-a", "-ex", archive, "A.TXT"}, false).exitCode, 0);
  }
  const RunResult all = Pkzip(directory.Path(), {"-a", "-ex", "out\\ALL", "BIG.DAT"}, false);
  const RunResult one = Pkzip(directory.Path(), {"-a", "-ex", "out\\ONE", "BIG.DAT"}, true);
  const RunResult made = Pkzip(directory.Path(), {"-a", "-ex", "out\\NEW", "BIG.DAT"}, false);
  ASSERT_EQ(all.exitCode, 0) << all.output;
  ASSERT_EQ(one.exitCode, 0) << one.output;
  ASSERT_EQ(made.exitCode, 0) << made.output;
  const std::string updated = ReadFile(directory / "out/ALL.ZIP");
  EXPECT_TRUE(updated == ReadFile(directory / "out/ONE.ZIP"));
  EXPECT_NE(updated.find(EntriesOf(ReadFile(directory / "out/NEW.ZIP"))), std::string::npos);
  ShellOutput("cd '" + directory.Path() + "' && zip -9 -q -X out/zip9.zip BIG.DAT");
  const auto zip9 = std::filesystem::file_size(directory / "out/zip9.zip");
  EXPECT_LT(updated.size() * 100, zip9 * 98) << updated.size() << " bytes against " << zip9;
  for (const std::string& read : ReadBack(directory / "out/ALL.ZIP", "BIG.DAT")) {
    EXPECT_TRUE(read == ReadFile(directory / "BIG.DAT")) << read.size() << " bytes read back";
  }
}

// The proof of the archive, by an independent reader, accepts the joined
// stream: the source is deleted once its archive reads back whole.
TEST(PiecedDeflateTest, ZiplarkProvesAndDeletesAPiecedFile) {
  TemporaryDirectory root;
  std::filesystem::create_directory(root / "src");
  std::filesystem::create_directory(root / "arc");
  const std::string data = HeaderText(3 * MiB + 99);
  WriteFile(root / "src/song.mod", data);
  RunOptions options;
  options.directory = root / "src";
  options.unset = {"COMSPEC"};
  const RunResult run = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../arc"}, options);
  ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
  EXPECT_FALSE(FileExists(root / "src/song.mod"));
  for (const std::string& read : ReadBack(root / "arc/SONG.ZIP", "SONG.MOD")) {
    EXPECT_TRUE(read == data) << read.size() << " bytes read back";
  }
}

}  // namespace
