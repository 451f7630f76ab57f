#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// PKZIP copies the entries of the archive that stands as they are: the
// forms Info-ZIP writes come out whole, with the new entry beside the old
// ones, and an entry that a rerun brings the same bytes for replaced.
TEST(PkzipExistingArchiveTest, UpdatesEveryFormOfArchiveThatInfoZipWrites) {
  if (!FileExists("/usr/bin/zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  struct Form {
    std::string name;
    std::string options;
  };
  const std::vector<Form> forms = {
      {"plain", ""},
      {"ZIP64 records", "-fz"},
      {"stored", "-0"},
  };
  std::string text;
  for (int line = 0; line < 2000; ++line) text += "kept line " + std::to_string(line % 97) + "\r\n";
  for (const Form& form : forms) {
    TemporaryDirectory directory;
    std::filesystem::create_directory(directory / "out");
    WriteFile(directory / "KEEP.TXT", text);
    WriteFile(directory / "SONG.MOD", "the song as it is now");
    const std::string made = ShellOutput("cd " + directory.Path() + " && echo the comment | zip -q -z " +
                                         form.options + " out/SONG.ZIP KEEP.TXT SONG.MOD && echo made");
    ASSERT_EQ(made, "made\n") << form.name;
    WriteFile(directory / "NEW.TXT", "a new file");

    const RunResult run = RunProgramForTest(
        DOSCMD_BINARY, {"/C", "PKZIP", "-a", "-ex", "out\\SONG", "SONG.MOD", "NEW.TXT"},
        RunOptions{directory.Path(), {}, {}});
    ASSERT_EQ(run.exitCode, 0) << form.name << ": " << run.output;
    const std::string archive = directory / "out/SONG.ZIP";
    EXPECT_NE(ShellOutput("unzip -t " + archive).find("No errors detected"), std::string::npos)
        << form.name;
    EXPECT_TRUE(ShellOutput("unzip -p " + archive + " KEEP.TXT") == text) << form.name;
    EXPECT_EQ(ShellOutput("unzip -p " + archive + " SONG.MOD"), "the song as it is now") << form.name;
    EXPECT_NE(ShellOutput("unzip -z " + archive).find("the comment"), std::string::npos) << form.name;
    EXPECT_EQ(ShellOutput("unzip -Z1 " + archive), "KEEP.TXT\nSONG.MOD\nNEW.TXT\n") << form.name;
  }
}

void Put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
void Put64(std::string& out, std::uint64_t value) {
  Put32(out, static_cast<std::uint32_t>(value));
  Put32(out, static_cast<std::uint32_t>(value >> 32));
}

// One stored entry whose sizes stand only in ZIP64 fields, as in an archive
// of files above 4 GiB.
std::string Zip64SizedArchive(const std::string& name, const std::string& data, std::uint32_t crc) {
  std::string sizes;
  Put16(sizes, 0x0001);
  Put16(sizes, 16);
  Put64(sizes, data.size());
  Put64(sizes, data.size());
  std::string zip;
  Put32(zip, 0x04034b50);
  Put16(zip, 45);
  Put16(zip, 0);
  Put16(zip, 0);
  Put32(zip, 0);
  Put32(zip, crc);
  Put32(zip, 0xFFFFFFFF);
  Put32(zip, 0xFFFFFFFF);
  Put16(zip, static_cast<unsigned>(name.size()));
  Put16(zip, static_cast<unsigned>(sizes.size()));
  zip += name + sizes + data;
  const std::uint32_t directoryStart = static_cast<std::uint32_t>(zip.size());
  Put32(zip, 0x02014b50);
  Put16(zip, 45);
  Put16(zip, 45);
  Put16(zip, 0);
  Put16(zip, 0);
  Put32(zip, 0);
  Put32(zip, crc);
  Put32(zip, 0xFFFFFFFF);
  Put32(zip, 0xFFFFFFFF);
  Put16(zip, static_cast<unsigned>(name.size()));
  Put16(zip, static_cast<unsigned>(sizes.size()));
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 0);
  Put32(zip, 0);
  Put32(zip, 0);
  zip += name + sizes;
  const std::uint32_t directorySize = static_cast<std::uint32_t>(zip.size()) - directoryStart;
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 1);
  Put16(zip, 1);
  Put32(zip, directorySize);
  Put32(zip, directoryStart);
  Put16(zip, 0);
  return zip;
}

TEST(PkzipExistingArchiveTest, SizesInZip64FieldsAreRead) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory / "out");
  const std::string kept = "kept data of a once very large file";
  WriteFile(directory / "KEEP.TXT", kept);
  // The CRC-32 of the kept data, bit by bit.
  std::uint32_t value = 0xFFFFFFFF;
  for (unsigned char c : kept) {
    value ^= c;
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1)));
  }
  WriteFile(directory / "out/SONG.ZIP", Zip64SizedArchive("KEEP.TXT", kept, ~value));
  WriteFile(directory / "SONG.MOD", "song");
  const RunResult run = RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "out\\SONG", "SONG.MOD"},
                                          RunOptions{directory.Path(), {}, {}});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string archive = directory / "out/SONG.ZIP";
  EXPECT_NE(ShellOutput("unzip -t " + archive).find("No errors detected"), std::string::npos);
  EXPECT_EQ(ShellOutput("unzip -p " + archive + " KEEP.TXT"), kept);
  EXPECT_EQ(ShellOutput("unzip -Z1 " + archive), "KEEP.TXT\nSONG.MOD\n");
}

// An archive whose entries do not lie where its directory says is no ZIP
// file to PKZIP: it stays as it is.
TEST(PkzipExistingArchiveTest, AnArchiveWhoseDirectoryLiesIsLeftAsItIs) {
  TemporaryDirectory directory;
  std::filesystem::create_directory(directory / "out");
  WriteFile(directory / "KEEP.TXT", "kept");
  WriteFile(directory / "SONG.MOD", "song");
  ASSERT_EQ(RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "out\\SONG", "KEEP.TXT"},
                              RunOptions{directory.Path(), {}, {}})
                .exitCode,
            0);
  std::string archive = ReadFile(directory / "out/SONG.ZIP");
  // The local header's signature, then the offset in the central directory.
  std::string moved = archive;
  moved[0] = 'X';
  std::string beyond = archive;
  const std::size_t end = beyond.size() - 22;
  const std::size_t directoryStart = static_cast<unsigned char>(beyond[end + 16]) |
                                     static_cast<unsigned char>(beyond[end + 17]) << 8;
  beyond[directoryStart + 42] = '\x7f';
  for (const std::string& broken : {moved, beyond}) {
    WriteFile(directory / "out/SONG.ZIP", broken);
    const RunResult run = RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "out\\SONG", "SONG.MOD"},
                                            RunOptions{directory.Path(), {}, {}});
    EXPECT_EQ(run.exitCode, 15) << run.output;
    EXPECT_NE(run.output.find("Not a ZIP file"), std::string::npos) << run.output;
    EXPECT_TRUE(ReadFile(directory / "out/SONG.ZIP") == broken);
  }
}

}  // namespace

namespace {

TEST(PkzipExistingArchiveTest, AnArchiveWithADamagedEntryIsLeftAsItIs) {
  TemporaryDirectory directory;
  WriteFile(directory / "KEEP.TXT", "the old entry's data");
  ASSERT_EQ(ShellOutput("cd " + directory.Path() + " && zip -q -0 -X SONG.ZIP KEEP.TXT && echo made"),
            "made\n");
  std::string damaged = ReadFile(directory / "SONG.ZIP");
  const std::size_t data = damaged.find("old entry");
  ASSERT_NE(data, std::string::npos);
  damaged[data] = 'O';
  WriteFile(directory / "SONG.ZIP", damaged);
  WriteFile(directory / "SONG.MOD", "a song");
  const RunResult run = RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "-ex", "SONG", "SONG.MOD"},
                                          RunOptions{directory.Path(), {}, {}});
  EXPECT_EQ(run.exitCode, 15) << run.output;
  EXPECT_EQ(run.output, "Damaged ZIP file: SONG.ZIP\r\n");
  EXPECT_EQ(ReadFile(directory / "SONG.ZIP"), damaged);
}

}  // namespace

namespace {

// An archive that readers could take in different ways is refused with 15
// and left as it is, so that unzip reads it afterwards as it did before;
// an archive that merely holds an archive's signatures in its data is not.
TEST(PkzipExistingArchiveTest, AnArchiveThatReadersCouldTakeDifferentlyIsLeftAsItIs) {
  TemporaryDirectory directory;
  const auto pkzip = [&directory](const std::vector<std::string>& words) {
    std::vector<std::string> arguments = {"/C", "PKZIP", "-a"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return RunProgramForTest(DOSCMD_BINARY, arguments, RunOptions{directory.Path(), {}, {}});
  };
  WriteFile(directory / "KEEP.TXT", "the kept entry");
  WriteFile(directory / "SONG.MOD", "the song");
  ASSERT_EQ(pkzip({"PLAIN", "KEEP.TXT"}).exitCode, 0);
  const std::string plain = ReadFile(directory / "PLAIN.ZIP");
  std::string endRecord = plain.substr(plain.size() - 22);

  // The end record's copy in the comment is the last one unzip finds.
  std::string copyInComment = plain;
  copyInComment[copyInComment.size() - 2] = 22;
  copyInComment += endRecord;
  // A signature in the comment that begins no end record is still the last one.
  const std::string strayInComment = std::string("PK\5\6", 4) + std::string(30, 'x');
  std::string signatureInComment = plain;
  signatureInComment[signatureInComment.size() - 2] = static_cast<char>(strayInComment.size());
  signatureInComment += strayInComment;
  std::string offsetOff = plain;
  offsetOff[offsetOff.size() - 6] = static_cast<char>(offsetOff[offsetOff.size() - 6] + 4);
  // As Info-ZIP makes a self-extractor: its offsets count from the file's start.
  const std::string adjusted = directory / "ADJUSTED.ZIP";
  ASSERT_EQ(ShellOutput("cd " + directory.Path() + " && zip -q INFO.ZIP KEEP.TXT && echo made"), "made\n");
  WriteFile(adjusted, "a self-extractor's code" + ReadFile(directory / "INFO.ZIP"));
  ASSERT_EQ(ShellOutput("zip -qA " + adjusted + " && echo adjusted"), "adjusted\n");

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"comment holding the end record", copyInComment},
      {"comment holding a stray signature", signatureInComment},
      {"data before, offsets as they were", "a self-extractor's code" + plain},
      {"data before, offsets moved along", ReadFile(adjusted)},
      {"data after", plain + "trailing bytes"},
      {"central directory elsewhere than said", offsetOff},
  };
  for (const auto& [form, bytes] : refused) {
    WriteFile(directory / "SONG.ZIP", bytes);
    const std::string listedBefore = ShellOutput("unzip -l " + (directory / "SONG.ZIP") + " 2>&1");
    const RunResult run = pkzip({"SONG", "SONG.MOD"});
    EXPECT_EQ(run.exitCode, 15) << form << ": " << run.output;
    EXPECT_NE(run.output.find("Not a ZIP file: SONG"), std::string::npos) << form;
    EXPECT_TRUE(ReadFile(directory / "SONG.ZIP") == bytes) << form;
    EXPECT_EQ(ShellOutput("unzip -l " + (directory / "SONG.ZIP") + " 2>&1"), listedBefore) << form;
  }

  std::filesystem::remove(directory / "SONG.ZIP");
  ASSERT_EQ(pkzip({"-e0", "SONG", "PLAIN.ZIP"}).exitCode, 0);
  EXPECT_EQ(pkzip({"SONG", "SONG.MOD"}).exitCode, 0) << "an archive stored in an archive";
  EXPECT_EQ(ShellOutput("unzip -p " + (directory / "SONG.ZIP") + " PLAIN.ZIP"), plain);
  EXPECT_EQ(ShellOutput("unzip -p " + (directory / "SONG.ZIP") + " SONG.MOD"), "the song");
}

}  // namespace
