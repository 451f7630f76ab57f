// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/test_data.h"
#include "support/zip_bytes.h"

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
  // -fz forces ZIP64 records although the files are small, and -0 stores without compressing; the
  // empty string leaves zip to its defaults.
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
    // With -z, zip reads the archive comment from standard input. The word made appears when zip
    // has succeeded.
    const std::string made =
        ShellOutput("cd " + directory.Path() + " && echo the comment | zip -q -z " + form.options +
                    " out/SONG.ZIP KEEP.TXT SONG.MOD && echo made");
    ASSERT_EQ(made, "made\n") << form.name;
    // SONG.MOD is left as it was when zip read it, so the run brings the same bytes for its entry;
    // NEW.TXT has no entry yet.
    WriteFile(directory / "NEW.TXT", "a new file");

    const RunResult run = RunProgramForTest(
        DOSCMD_BINARY, {"/C", "PKZIP", "-a", "-ex", "out\\SONG", "SONG.MOD", "NEW.TXT"},
        RunOptions{directory.Path(), {}, {}});
    ASSERT_EQ(run.exitCode, 0) << form.name << ": " << run.output;
    const std::string archive = directory / "out/SONG.ZIP";
    EXPECT_NE(ShellOutput("unzip -t " + archive).find("No errors detected"), std::string::npos)
        << form.name;
    // Compared inside EXPECT_TRUE so that a mismatch does not print both long texts.
    EXPECT_TRUE(ShellOutput("unzip -p " + archive + " KEEP.TXT") == text) << form.name;
    EXPECT_EQ(ShellOutput("unzip -p " + archive + " SONG.MOD"), "the song as it is now")
        << form.name;
    EXPECT_NE(ShellOutput("unzip -z " + archive).find("the comment"), std::string::npos)
        << form.name;
    // Names in the order of the central directory: the kept entry, then the two the run brought.
    // SONG.MOD appears once, so it was replaced and not added a second time.
    EXPECT_EQ(ShellOutput("unzip -Z1 " + archive), "KEEP.TXT\nSONG.MOD\nNEW.TXT\n") << form.name;
  }
}

// One stored entry whose sizes stand only in ZIP64 fields, as in an archive
// of files above 4 GiB.
std::string Zip64SizedArchive(const std::string& name, const std::string& data, std::uint32_t crc) {
  // The ZIP64 extra field: its tag, the length 16 of what follows, then the uncompressed and the
  // compressed size in 8 bytes each. Both are the data's length because the entry is stored.
  std::string sizes;
  Put16(sizes, 0x0001);
  Put16(sizes, 16);
  Put64(sizes, data.size());
  Put64(sizes, data.size());
  // 0xFFFFFFFF in a 32-bit size field tells a reader to take the real size from the ZIP64 field.
  const ZipHeaderFields fields{45, 0, crc, 0xFFFFFFFF, 0xFFFFFFFF, name, sizes};
  std::string zip = LocalHeaderBytes(fields) + data;
  // Taken before the central header is appended: the end record needs this offset, and also the
  // directory's size, which is the length after the append less this value.
  const auto directoryStart = static_cast<std::uint32_t>(zip.size());
  zip += CentralHeaderBytes(fields, 0);
  zip += EndRecordBytes(1, static_cast<std::uint32_t>(zip.size()) - directoryStart, directoryStart);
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
    // 0u - (value & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
    // is mixed in just for a 1 that is shifted out.
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1)));
  }
  // The final inversion completes the CRC-32. A wrong sum would make the kept entry a damaged one,
  // and the test would no longer be about sizes.
  WriteFile(directory / "out/SONG.ZIP", Zip64SizedArchive("KEEP.TXT", kept, ~value));
  WriteFile(directory / "SONG.MOD", "song");
  const RunResult run =
      RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "out\\SONG", "SONG.MOD"},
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
  // The entry starts at offset 0, so this spoils the P of its local header signature while the
  // directory still points there.
  moved[0] = 'X';
  std::string beyond = archive;
  // An end record without a comment is 22 bytes long. The directory's offset starts at its byte
  // 16; two of the four bytes are enough for an archive this small.
  const std::size_t end = beyond.size() - 22;
  const std::size_t directoryStart = static_cast<unsigned char>(beyond[end + 16]) |
                                     static_cast<unsigned char>(beyond[end + 17]) << 8;
  // Byte 42 of a central record begins the local header's offset. The one entry starts at 0, so
  // the changed offset of 127 points to no local header.
  beyond[directoryStart + 42] = '\x7f';
  for (const std::string& broken : {moved, beyond}) {
    WriteFile(directory / "out/SONG.ZIP", broken);
    const RunResult run =
        RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "out\\SONG", "SONG.MOD"},
                          RunOptions{directory.Path(), {}, {}});
    EXPECT_EQ(run.exitCode, 15) << run.output;
    EXPECT_NE(run.output.find("Not a ZIP file"), std::string::npos) << run.output;
    // Refusing is not enough: the file has to keep the exact bytes it had.
    EXPECT_TRUE(ReadFile(directory / "out/SONG.ZIP") == broken);
  }
}

}  // namespace

namespace {

TEST(PkzipExistingArchiveTest, AnArchiveWithADamagedEntryIsLeftAsItIs) {
  TemporaryDirectory directory;
  WriteFile(directory / "KEEP.TXT", "the old entry's data");
  // -0 stores the data, so its text can be found and altered in the archive; -X leaves out the
  // extra file attributes.
  ASSERT_EQ(
      ShellOutput("cd " + directory.Path() + " && zip -q -0 -X SONG.ZIP KEEP.TXT && echo made"),
      "made\n");
  std::string damaged = ReadFile(directory / "SONG.ZIP");
  const std::size_t data = damaged.find("old entry");
  ASSERT_NE(data, std::string::npos);
  // One changed letter keeps the sizes right but no longer agrees with the entry's CRC-32, so the
  // damage shows when the data is read and not in the headers.
  damaged[data] = 'O';
  WriteFile(directory / "SONG.ZIP", damaged);
  WriteFile(directory / "SONG.MOD", "a song");
  const RunResult run =
      RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "-ex", "SONG", "SONG.MOD"},
                        RunOptions{directory.Path(), {}, {}});
  EXPECT_EQ(run.exitCode, 15) << run.output;
  // The whole output is compared: the refusal comes before any line about updating.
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
  // Runs PKZIP -a in the test's directory with the given words after it, the archive's name first
  // among the operands.
  const auto pkzip = [&directory](const std::vector<std::string>& words) {
    std::vector<std::string> arguments = {"/C", "PKZIP", "-a"};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return RunProgramForTest(DOSCMD_BINARY, arguments, RunOptions{directory.Path(), {}, {}});
  };
  WriteFile(directory / "KEEP.TXT", "the kept entry");
  WriteFile(directory / "SONG.MOD", "the song");
  ASSERT_EQ(pkzip({"PLAIN", "KEEP.TXT"}).exitCode, 0);
  const std::string plain = ReadFile(directory / "PLAIN.ZIP");
  // PLAIN.ZIP has no comment, so its end record is the last 22 bytes.
  std::string endRecord = plain.substr(plain.size() - 22);

  // The end record's copy in the comment is the last one unzip finds.
  std::string copyInComment = plain;
  // The last two bytes of the end record hold the comment's length, low byte first. 22 is the size
  // of the record appended next, which makes that copy a well-formed comment.
  copyInComment[copyInComment.size() - 2] = 22;
  copyInComment += endRecord;
  // A signature in the comment that begins no end record is still the last one.
  const std::string strayInComment = std::string("PK\5\6", 4) + std::string(30, 'x');
  // The same change with a comment of 34 bytes: the 4 of the signature and 30 of filler.
  std::string signatureInComment = plain;
  signatureInComment[signatureInComment.size() - 2] = static_cast<char>(strayInComment.size());
  signatureInComment += strayInComment;
  std::string offsetOff = plain;
  // Six bytes from the end is the low byte of the directory's offset, with the comment length
  // after it. The directory is now said to begin 4 bytes later than it does.
  offsetOff[offsetOff.size() - 6] = static_cast<char>(offsetOff[offsetOff.size() - 6] + 4);
  // As Info-ZIP makes a self-extractor: its offsets count from the file's start.
  const std::string adjusted = directory / "ADJUSTED.ZIP";
  ASSERT_EQ(ShellOutput("cd " + directory.Path() + " && zip -q INFO.ZIP KEEP.TXT && echo made"),
            "made\n");
  // The text in front is 23 bytes long. zip -A then adds that to the offsets, so the first local
  // header, at 0 before, is recorded at 23.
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
    // unzip's warnings go to standard error, so 2>&1 makes them part of the listing that is
    // compared before and after.
    const std::string listedBefore = ShellOutput("unzip -l " + (directory / "SONG.ZIP") + " 2>&1");
    const RunResult run = pkzip({"SONG", "SONG.MOD"});
    EXPECT_EQ(run.exitCode, 15) << form << ": " << run.output;
    EXPECT_NE(run.output.find("Not a ZIP file: SONG"), std::string::npos) << form;
    EXPECT_TRUE(ReadFile(directory / "SONG.ZIP") == bytes) << form;
    EXPECT_EQ(ShellOutput("unzip -l " + (directory / "SONG.ZIP") + " 2>&1"), listedBefore) << form;
  }

  // The last refused form still stands under this name and would make the next run fail as well.
  std::filesystem::remove(directory / "SONG.ZIP");
  // The counterpart to the refusals: PLAIN.ZIP is stored as it is, so its signatures and end
  // record lie in SONG.ZIP as entry data, and the update still has to go through.
  ASSERT_EQ(pkzip({"-e0", "SONG", "PLAIN.ZIP"}).exitCode, 0);
  EXPECT_EQ(pkzip({"SONG", "SONG.MOD"}).exitCode, 0) << "an archive stored in an archive";
  EXPECT_EQ(ShellOutput("unzip -p " + (directory / "SONG.ZIP") + " PLAIN.ZIP"), plain);
  EXPECT_EQ(ShellOutput("unzip -p " + (directory / "SONG.ZIP") + " SONG.MOD"), "the song");
}

}  // namespace

namespace {

// Reads a little-endian number of up to 8 bytes. It goes from the last byte to the first, shifting
// each time: the bytes 34 12 (hex) give 0x1234.
std::uint64_t Little(const std::string& bytes, std::size_t at, int length) {
  std::uint64_t value = 0;
  // The decrement follows the test, so the body sees length - 1 down to 0.
  for (int index = length; index-- > 0;)
    value = value << 8 | static_cast<unsigned char>(bytes[at + index]);
  return value;
}

// One entry of an archive as its bytes stand: from its local header to the
// next entry's (data and descriptor with it), and its central record with
// the local header's offset blanked out.
struct EntryBytes {
  std::string name;
  std::string local;
  std::string central;
  // Held apart from central, where it is blanked, so that tests can still tell whether an entry
  // moved.
  std::uint64_t offset = 0;
};

// Finds the directory through the end record, walks its records, then cuts each entry's local
// bytes out of the archive. It checks no signature or bound on the way, so it needs an archive
// that is whole.
std::vector<EntryBytes> EntriesOf(const std::string& bytes) {
  const std::size_t end = bytes.rfind(std::string("PK\5\6", 4));
  std::uint64_t count = Little(bytes, end + 10, 2);
  std::uint64_t directoryOffset = Little(bytes, end + 16, 4);
  // The ZIP64 locator, if there is one, is the 20 bytes right before the end record, and its byte
  // 8 begins the offset of the ZIP64 end record. The count and the directory offset are 8 bytes
  // wide there; the plain record's 16-bit count cannot hold 70,000 entries.
  if (end >= 20 && bytes.compare(end - 20, 4, std::string("PK\6\7", 4)) == 0) {
    const std::uint64_t record = Little(bytes, end - 20 + 8, 8);
    count = Little(bytes, record + 32, 8);
    directoryOffset = Little(bytes, record + 48, 8);
  }
  std::vector<EntryBytes> entries;
  std::size_t at = directoryOffset;
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::size_t nameLength = Little(bytes, at + 28, 2);
    const std::size_t extraLength = Little(bytes, at + 30, 2);
    // A central record is 46 fixed bytes, then name, extra fields and comment. KEEP.TXT with
    // neither extra fields nor comment takes 54.
    const std::size_t length = 46 + nameLength + extraLength + Little(bytes, at + 32, 2);
    EntryBytes& entry = entries.emplace_back();
    entry.name = bytes.substr(at + 46, nameLength);
    entry.central = bytes.substr(at, length);
    entry.offset = Little(bytes, at + 42, 4);
    // The offset is the one part of the record that an update may change, so it is zeroed before
    // records are compared.
    entry.central.replace(42, 4, 4, '\0');
    if (entry.offset == 0xFFFFFFFF) {
      // The ZIP64 field holds 8-byte values just for the header fields set to 0xFFFFFFFF, in the
      // order uncompressed size, compressed size, offset. With both sizes there, the offset comes
      // 16 bytes into the field's data.
      std::size_t skipped = (Little(bytes, at + 24, 4) == 0xFFFFFFFF ? 8 : 0) +
                            (Little(bytes, at + 20, 4) == 0xFFFFFFFF ? 8 : 0);
      // Each extra field is a 2-byte tag, a 2-byte length and its data, so a step is 4 plus that
      // length. The condition keeps a field's header from being read past the end of the extra
      // data.
      for (std::size_t field = 46 + nameLength; field + 4 <= 46 + nameLength + extraLength;
           field += 4 + Little(entry.central, field + 2, 2)) {
        if (Little(entry.central, field, 2) != 1) continue;
        entry.offset = Little(entry.central, field + 4 + skipped, 8);
        entry.central.replace(field + 4 + skipped, 8, 8, '\0');
        break;
      }
    }
    at += length;
  }
  std::vector<std::uint64_t> starts;
  for (const EntryBytes& entry : entries) starts.push_back(entry.offset);
  // The directory's offset closes the list, so that the last entry has an end and upper_bound
  // below finds a greater value.
  starts.push_back(directoryOffset);
  // Directory order need not be the order in the file, so the starts are sorted before neighbours
  // are looked up.
  std::sort(starts.begin(), starts.end());
  for (EntryBytes& entry : entries) {
    // The nearest start beyond the entry's own is where it ends. With starts 0 and 100 and the
    // directory at 250, the entry at 100 gets 150 bytes, a data descriptor included.
    const std::uint64_t next = *std::upper_bound(starts.begin(), starts.end(), entry.offset);
    entry.local = bytes.substr(entry.offset, next - entry.offset);
  }
  return entries;
}

// Every entry of the archive before is in the archive after, byte for byte.
void ExpectEntriesKept(const std::string& before, const std::string& after,
                       const std::string& label) {
  // A multimap, because an archive may hold one name more than once.
  std::multimap<std::string, EntryBytes> kept;
  // The key is copied before the entry is moved from, since a pair builds its first member first.
  for (EntryBytes& entry : EntriesOf(after)) kept.emplace(entry.name, std::move(entry));
  for (const EntryBytes& entry : EntriesOf(before)) {
    const auto [first, last] = kept.equal_range(entry.name);
    // Entries of one name are told apart by their central records. Those agree although the entry
    // may have moved, because the offset is blanked in both.
    const auto found = std::find_if(
        first, last, [&](const auto& other) { return other.second.central == entry.central; });
    // Has to stop here on failure, because found is dereferenced next.
    ASSERT_NE(found, last) << label << ": the central record of " << entry.name;
    EXPECT_TRUE(found->second.local == entry.local)
        << label << ": the local bytes of " << entry.name;
  }
}

// unzip, 7-Zip, bsdtar and Python's zipfile read every entry without a fault.
void ExpectReadersFindNoFault(const std::string& archive, const std::string& label) {
  const std::string quoted = "'" + archive + "'";
  // The echo runs when the reader exits with 0. For unzip the exact match also rules out anything
  // printed before it; 7z and bsdtar have their output discarded and are judged by exit status.
  EXPECT_EQ(ShellOutput("unzip -tqq " + quoted + " && echo clean"), "clean\n") << label;
  EXPECT_EQ(ShellOutput("7z t -bd " + quoted + " >/dev/null 2>&1 && echo clean"), "clean\n")
      << label;
  EXPECT_EQ(ShellOutput("bsdtar -xOf " + quoted + " >/dev/null && echo clean"), "clean\n") << label;
  // testzip returns the name of the first entry it finds bad, and None if there is none.
  EXPECT_EQ(ShellOutput(
                "python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).testzip())' " +
                quoted),
            "None\n")
      << label;
}

// Builds a shell command that feeds the script to python3 as a here-document. The quoted 'EOF'
// stops the shell from expanding anything in it, and the closing EOF needs a line to itself, hence
// the newline after it.
std::string Python(const std::string& directory, const std::string& script) {
  return "cd '" + directory + "' && python3 - <<'EOF'\nimport io, struct, zipfile, zlib\n" +
         script + "\nEOF\n";
}

// The archives that stood before, from every kind of writer, keep every
// entry byte for byte (local header, data, descriptor, central record but
// for its offset) when PKZIP adds to them, and every reader reads them.
TEST(PkzipExistingArchiveTest, EveryEntryOfEveryWritersArchiveIsKeptByteForByte) {
  struct Maker {
    std::string label;
    std::string command;  // run in the directory of the files; makes SONG.ZIP
  };
  TemporaryDirectory directory;
  const std::string text = TextData(40000);
  WriteFile(directory / "KEEP.TXT", text);
  WriteFile(directory / "song.mod", "one song");
  WriteFile(directory / "Song.Mod", "another song");
  std::filesystem::create_directory(directory / "DIR");
  WriteFile(directory / "DIR/INSIDE.TXT", "inside");
  // The name is split into two literals because a hex escape takes in each hex digit that follows:
  // unsplit, \x9c would go on into the b and e of the name.
  WriteFile(directory /
                "\xc3\x9c"
                "berjazz.txt",
            "jazz");
  // This name and x.flac do not fit DOS's eight and three characters, so the makers that use this
  // PKZIP have to store them under aliases.
  WriteFile(directory / "my song.dat", "aliased");
  WriteFile(directory / "x.flac", "flac");
  const std::string doscmd = std::string(DOSCMD_BINARY) + " /C PKZIP -a -ex SONG ";
  // Writers differ in where sizes stand and in what extra fields they add. zip into a pipe cannot
  // go back to fill in sizes, so data descriptors follow the data, as with -fd. The 0x7075 field
  // records a host name: its length 16 is 1 version byte, 4 of CRC-32 and the 11 of "my song.mod".
  // 70,000 entries exceed the 65,535 that a plain end record can count, which calls for ZIP64
  // records.
  const std::vector<Maker> makers = {
      {"zip with a comment", "echo the comment | zip -q -z SONG.ZIP KEEP.TXT song.mod"},
      {"zip with ZIP64 records", "zip -q -fz SONG.ZIP KEEP.TXT"},
      {"zip with data descriptors", "zip -q -fd SONG.ZIP KEEP.TXT song.mod"},
      {"zip into a pipe", "zip -q - KEEP.TXT song.mod > SONG.ZIP"},
      {"zip with a directory", "zip -q -r SONG.ZIP DIR"},
      {"zip with a UTF-8 name",
       "LC_ALL=C.UTF-8 zip -q SONG.ZIP \xc3\x9c"
       "berjazz.txt"},
      {"zip with case twins", "zip -q SONG.ZIP song.mod Song.Mod"},
      {"zip with bzip2", "zip -q -Z bzip2 SONG.ZIP KEEP.TXT song.mod"},
      {"7-Zip",
       "7z a -tzip -bd SONG.ZIP KEEP.TXT DIR \xc3\x9c"
       "berjazz.txt >/dev/null"},
      {"7-Zip with UTF-8 names",
       "7z a -tzip -mcu=on -bd SONG.ZIP \xc3\x9c"
       "berjazz.txt >/dev/null"},
      {"bsdtar", "bsdtar --format zip -cf SONG.ZIP KEEP.TXT DIR song.mod"},
      {"zipfile with foreign extra fields, 0x7075 and a comment",
       Python(directory.Path(),
              "z = zipfile.ZipFile('SONG.ZIP', 'w', zipfile.ZIP_DEFLATED)\n"
              "z.comment = b'made by zipfile'\n"
              "i = zipfile.ZipInfo('LABEL.TXT', (1995, 11, 18, 12, 0, 0))\n"
              "i.compress_type = zipfile.ZIP_DEFLATED\n"
              "i.extra = struct.pack('<HH', 0x4C5A, 4) + b'lzlz' + struct.pack('<HH', 0xCAFE, 2) + "
              "b'ok'\n"
              "z.writestr(i, 'labelled ' * 100)\n"
              "j = zipfile.ZipInfo('MQ7EUA~1.MOD', (1995, 11, 18, 12, 0, 0))\n"
              "j.extra = struct.pack('<HHB', 0x7075, 16, 1) + struct.pack('<I', "
              "zlib.crc32(b'MQ7EUA~1.MOD'))"
              " + b'my song.mod'\n"
              "z.writestr(j, 'aliased')\n"
              "z.close()")},
      {"zipfile with ZIP64 fields",
       Python(directory.Path(),
              "z = zipfile.ZipFile('SONG.ZIP', 'w', zipfile.ZIP_DEFLATED)\n"
              "with z.open('WIDE.TXT', 'w', force_zip64=True) as f: f.write(b'wide ' * 1000)\n"
              "z.writestr('PLAIN.TXT', 'plain')\n"
              "z.close()")},
      {"zipfile into a stream",
       Python(directory.Path(),
              "class Stream(io.RawIOBase):\n"
              "    def __init__(self, f): self.f = f\n"
              "    def writable(self): return True\n"
              "    def write(self, b): return self.f.write(b)\n"
              "with open('SONG.ZIP', 'wb') as f:\n"
              "    z = zipfile.ZipFile(Stream(f), 'w', zipfile.ZIP_DEFLATED)\n"
              "    z.writestr('STREAM.TXT', 'streamed ' * 500)\n"
              "    z.writestr('OTHER.TXT', 'other')\n"
              "    z.close()")},
      {"zipfile with 70,000 entries",
       Python(directory.Path(),
              "z = zipfile.ZipFile('SONG.ZIP', 'w')\n"
              "for n in range(70000): z.writestr('F%05d.TXT' % n, str(n))\n"
              "z.close()")},
      {"this PKZIP with aliases", doscmd + "*.DAT *.FLA"},
      {"this PKZIP, updated", doscmd + "*.DAT && " + doscmd + "*.FLA KEEP.TXT"},
  };
  for (const Maker& maker : makers) {
    // Tools such as zip add to an archive that already stands, so the previous maker's must go
    // first.
    std::filesystem::remove(directory / "SONG.ZIP");
    std::filesystem::remove(directory / "NEW.TXT");
    // The parentheses put the maker's whole command under the redirection. The last ones close on
    // a new line after a here-document, as its EOF line requires.
    ASSERT_EQ(ShellOutput("cd '" + directory.Path() + "' && (" + maker.command +
                          ") >/dev/null && echo made"),
              "made\n")
        << maker.label;
    const std::string before = ReadFile(directory / "SONG.ZIP");
    WriteFile(directory / "NEW.TXT", "a new file");
    const RunResult run =
        RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "-ex", "SONG", "NEW.TXT"},
                          RunOptions{directory.Path(), {}, {}});
    ASSERT_EQ(run.exitCode, 0) << maker.label << ": " << run.output;
    const std::string after = ReadFile(directory / "SONG.ZIP");
    ExpectEntriesKept(before, after, maker.label);
    // ExpectEntriesKept would not notice entries too many, so the count is checked as well.
    EXPECT_EQ(EntriesOf(after).size(), EntriesOf(before).size() + 1) << maker.label;
    ExpectReadersFindNoFault(directory / "SONG.ZIP", maker.label);
    EXPECT_EQ(ShellOutput("unzip -p '" + (directory / "SONG.ZIP") + "' NEW.TXT"), "a new file")
        << maker.label;
  }
}

// An entry that makes way for the same bytes takes nothing with it: the
// entries after it move towards the start and keep their bytes, and the
// archive's comment stays.
TEST(PkzipExistingArchiveTest, EntriesAfterAReplacedOneMoveWithTheirBytes) {
  TemporaryDirectory directory;
  WriteFile(directory / "A.TXT", TextData(5000));
  WriteFile(directory / "SONG.MOD", TextData(20000));
  WriteFile(directory / "B.TXT", "after the song");
  // -fd gives the entries data descriptors, so the bytes that move include them.
  ASSERT_EQ(
      ShellOutput(
          "cd '" + directory.Path() +
          "' && echo kept comment | zip -q -z -fd SONG.ZIP A.TXT SONG.MOD B.TXT && echo made"),
      "made\n");
  const std::string before = ReadFile(directory / "SONG.ZIP");
  const RunResult run =
      RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "-ex", "SONG", "SONG.MOD"},
                        RunOptions{directory.Path(), {}, {}});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The percentage follows from the content of TextData and from how well -ex deflates it; a
  // change to either changes this line.
  EXPECT_EQ(run.output, "Updating ZIP: SONG.ZIP\r\n  Updating: SONG.MOD  Deflating (92%)\r\n");
  const std::string after = ReadFile(directory / "SONG.ZIP");
  std::vector<EntryBytes> entries = EntriesOf(after);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].name, "SONG.MOD");
  // The new SONG.MOD stands last. Without it, index 0 is A.TXT and index 1 is B.TXT, which the
  // choice below relies on.
  entries.pop_back();
  for (const EntryBytes& old : EntriesOf(before)) {
    if (old.name == "SONG.MOD") continue;
    const EntryBytes& now = old.name == "A.TXT" ? entries[0] : entries[1];
    EXPECT_EQ(now.name, old.name);
    EXPECT_TRUE(now.local == old.local) << old.name;
    EXPECT_TRUE(now.central == old.central) << old.name;
  }
  // The comparisons above leave the offset out, so the move is shown here: B.TXT was third, behind
  // the old song, and starts earlier once that has gone.
  EXPECT_LT(entries[1].offset, EntriesOf(before)[2].offset) << "B.TXT moved";
  EXPECT_NE(ShellOutput("unzip -z '" + (directory / "SONG.ZIP") + "'").find("kept comment"),
            std::string::npos);
  ExpectReadersFindNoFault(directory / "SONG.ZIP", "moved");
}

}  // namespace

namespace {

// An entry of the file's DOS name, ignoring case, that holds another file
// (other bytes, another host name, or a directory) is never replaced: the
// run stops on PKZIP's 19 with the source and the archive as they were, and
// a rerun with the bytes the entry holds finishes.
TEST(PkzipExistingArchiveTest, AnEntryOfAnotherFileIsNeverReplaced) {
  struct Case {
    std::string label;
    std::string made;     // run in the archive's directory; makes the archive
    std::string archive;  // its name there
    std::string source;   // the file of the run
    std::string bytes;    // its content
    std::string rerun;    // the content a rerun brings, if any finishes
  };
  // Opens a here-document and leaves it open: each case adds its writestr call, closes the archive
  // and ends with the EOF line.
  const std::string zipfile =
      "python3 - <<'EOF'\nimport struct, zipfile, zlib\n"
      "z = zipfile.ZipFile('SONG.ZIP', 'w')\n";
  // In the twins and alias cases the source has the very bytes of an entry and is refused all the
  // same, because the name in the archive is ambiguous or belongs to another file. In the first
  // two cases the bytes differ, and a rerun with the recorded ones may finish.
  const std::vector<Case> cases = {
      {"the song of another directory",
       "mkdir -p ../a && echo first > ../a/song.mod && cd ../a && " ZIPLARK_BINARY " mod ../out",
       "SONG.ZIP", "song.mod", "second\n", "first\n"},
      {"the song under another case",
       "mkdir -p ../a && echo take > ../a/Song.mod && cd ../a && " ZIPLARK_BINARY " mod ../out",
       "SONG.ZIP", "song.mod", "another take\n", "take\n"},
      {"case twins made by zip",
       "mkdir -p ../z && cd ../z && echo one > song.mod && echo two > Song.Mod && zip -q "
       "../out/SONG.ZIP *",
       "SONG.ZIP", "song.mod", "one\n", ""},
      {"an entry named as the file's alias",
       zipfile + "z.writestr('MQ7EUA~1.MOD', 'literal')\nz.close()\nEOF\nmv SONG.ZIP MQ7EUA~1.ZIP",
       "MQ7EUA~1.ZIP", "my song.mod", "literal", ""},
      {"a directory of the file's name", zipfile + "z.writestr('SONG.MOD/', '')\nz.close()\nEOF",
       "SONG.ZIP", "song.mod", "song", ""},
  };
  for (const Case& test : cases) {
    TemporaryDirectory root;
    for (const char* name : {"c", "out"}) std::filesystem::create_directory(root / name);
    // The newline before the closing parenthesis leaves a here-document's EOF alone on its line.
    ASSERT_EQ(ShellOutput("cd '" + (root / "out") + "' && (" + test.made +
                          "\n) >/dev/null 2>&1; echo made"),
              "made\n")
        << test.label;
    const std::string archive = root / ("out/" + test.archive);
    const std::string before = ReadFile(archive);
    // Shows that the command made an archive; the echo above runs whatever its outcome.
    ASSERT_FALSE(before.empty()) << test.label;
    WriteFile(root / ("c/" + test.source), test.bytes);
    RunOptions options;
    options.directory = root / "c";
    options.unset = {"COMSPEC"};
    const RunResult run = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../out"}, options);
    EXPECT_EQ(run.exitCode, 1) << test.label << ": " << run.output;
    // ziplark itself ends with 1 and passes PKZIP's 19 on in its message.
    EXPECT_NE(run.output.find("contact author for error: 19"), std::string::npos)
        << test.label << ": " << run.output;
    EXPECT_EQ(ReadFile(root / ("c/" + test.source)), test.bytes) << test.label;
    EXPECT_TRUE(ReadFile(archive) == before) << test.label;
    // The archive is the one name in the directory, so the stopped run left no temporary file
    // behind.
    EXPECT_EQ(NamesInDirectory(root / "out"), std::vector<std::string>{test.archive}) << test.label;
    if (test.rerun.empty()) continue;
    // The source now has the bytes its entry already holds, so the rerun archives it and deletes
    // it.
    WriteFile(root / ("c/" + test.source), test.rerun);
    const RunResult rerun = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../out"}, options);
    EXPECT_EQ(rerun.exitCode, 0) << test.label << ": " << rerun.output;
    EXPECT_FALSE(FileExists(root / ("c/" + test.source))) << test.label;
    EXPECT_EQ(ShellOutput("unzip -p '" + archive + "' SONG.MOD"), test.rerun) << test.label;
    ExpectReadersFindNoFault(archive, test.label);
  }
}

}  // namespace

namespace {

// Entries that PKZIP cannot read back to prove them (encrypted ones, and
// methods other than store, deflate and bzip2) leave the archive as it is.
TEST(PkzipExistingArchiveTest, ArchivesWithEntriesItCannotReadBackAreLeftAsTheyAre) {
  TemporaryDirectory directory;
  WriteFile(directory / "KEEP.TXT", TextData(5000));
  WriteFile(directory / "NEW.TXT", "new");
  // -P encrypts the entry, and -mm chooses 7-Zip's compression method.
  const std::vector<std::pair<std::string, std::string>> makers = {
      {"encrypted", "zip -q -P secret SONG.ZIP KEEP.TXT"},
      {"Deflate64", "7z a -tzip -mm=Deflate64 -bd SONG.ZIP KEEP.TXT"},
      {"LZMA", "7z a -tzip -mm=LZMA -bd SONG.ZIP KEEP.TXT"},
  };
  for (const auto& [label, command] : makers) {
    std::filesystem::remove(directory / "SONG.ZIP");
    ASSERT_EQ(
        ShellOutput("cd '" + directory.Path() + "' && " + command + " >/dev/null && echo made"),
        "made\n")
        << label;
    const std::string before = ReadFile(directory / "SONG.ZIP");
    // The run names NEW.TXT alone: an unreadable entry blocks the update even when it is not the
    // one to be replaced.
    const RunResult run = RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", "-a", "SONG", "NEW.TXT"},
                                            RunOptions{directory.Path(), {}, {}});
    EXPECT_EQ(run.exitCode, 15) << label << ": " << run.output;
    // The exit code is the 15 of a file that is no ZIP file; the message is what tells the two
    // apart.
    EXPECT_NE(run.output.find("Can't update ZIP file: SONG.ZIP"), std::string::npos)
        << label << ": " << run.output;
    EXPECT_TRUE(ReadFile(directory / "SONG.ZIP") == before) << label;
  }
}

}  // namespace

namespace {

// -u and -f replace an entry with a newer version of its file, other bytes
// and all, but never a directory nor an entry of another host name; -a
// replaces none of them. (ziplark itself lists a file whose DOS name an
// entry of another host name claims under its alias.)
TEST(PkzipExistingArchiveTest, UpdateAndFreshenReplaceOnlyTheFilesOwnEntry) {
  struct Case {
    std::string label;
    std::string entries;  // Python: z.writestr calls
    int exitCode;         // of -u and -f; -a ends with 19 for all
  };
  // An entry whose 0x7075 field gives the host name SOng.mod, which differs from song.mod in case
  // alone. The length 13 is 1 version byte, 4 of CRC-32 and 8 of name; the CRC is that of the
  // entry's own name, which ties the field to it.
  const std::string recorded =
      "i = zipfile.ZipInfo('SONG.MOD', (1995, 11, 18, 12, 0, 0))\n"
      "i.extra = struct.pack('<HHB', 0x7075, 13, 1) + struct.pack('<I', zlib.crc32(b'SONG.MOD')) + "
      "b'SOng.mod'\n"
      "z.writestr(i, 'twin')\n";
  // The entries date from 1995 and the source is written during the test, so it is newer in each
  // case. Age is therefore not what stops -u and -f in the last two.
  const std::vector<Case> cases = {
      {"an older version",
       "z.writestr(zipfile.ZipInfo('SONG.MOD', (1995, 11, 18, 12, 0, 0)), 'old')\n", 0},
      {"a directory", "z.writestr(zipfile.ZipInfo('SONG.MOD/', (1995, 11, 18, 12, 0, 0)), '')\n",
       19},
      {"another host name's file", recorded, 19},
  };
  for (const std::string action : {"-u", "-f", "-a"}) {
    // Taken by value, because the expected exit code is overwritten for -a.
    for (Case test : cases) {
      if (action == "-a") test.exitCode = 19;
      TemporaryDirectory directory;
      ASSERT_EQ(
          ShellOutput(Python(directory.Path(), "z = zipfile.ZipFile('SONG.ZIP', 'w')\n" +
                                                   test.entries + "z.close()\nprint('made')")),
          "made\n")
          << test.label;
      const std::string before = ReadFile(directory / "SONG.ZIP");
      WriteFile(directory / "song.mod", "the newer song");
      const RunResult run =
          RunProgramForTest(DOSCMD_BINARY, {"/C", "PKZIP", action, "SONG", "SONG.MOD"},
                            RunOptions{directory.Path(), {}, {}});
      EXPECT_EQ(run.exitCode, test.exitCode) << action << " " << test.label << ": " << run.output;
      if (test.exitCode == 0) {
        EXPECT_EQ(ShellOutput("unzip -p '" + (directory / "SONG.ZIP") + "' SONG.MOD"),
                  "the newer song");
      } else {
        // A refused run leaves the old archive byte for byte, whichever action was asked for.
        EXPECT_TRUE(ReadFile(directory / "SONG.ZIP") == before) << action << " " << test.label;
      }
    }
  }
}

}  // namespace
