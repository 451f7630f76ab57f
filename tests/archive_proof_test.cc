// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "support/run_binary.h"
#include "support/zip_bytes.h"

namespace {

std::string Repeated() {
  std::string module;
  for (int pattern = 0; pattern < 200; ++pattern)
    module += "Pattern " + std::to_string(pattern) + ": la la la\n";
  return module;
}
const std::string Module = Repeated();

std::uint32_t Crc32Of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// A raw deflate stream of data; a flush other than Z_FINISH leaves it unended.
std::string Deflated(const std::string& data, int flush = Z_FINISH) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, flush);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct Entry {
  std::string name;
  std::uint16_t method;  // 0 stored, 8 deflated
  std::string data;      // as it stands in the archive
  std::uint32_t size;    // uncompressed size the headers give
  std::uint32_t crc;
};

Entry DeflatedEntry(const std::string& name, const std::string& content) {
  return {name, 8, Deflated(content), static_cast<std::uint32_t>(content.size()), Crc32Of(content)};
}

// A ZIP file of the entries, headers written by hand so that they can lie.
std::string ZipOf(const std::vector<Entry>& entries) {
  std::string zip;
  std::string directory;
  for (const Entry& entry : entries) {
    const ZipHeaderFields fields{
        20,         entry.method, entry.crc, static_cast<std::uint32_t>(entry.data.size()),
        entry.size, entry.name,   ""};
    const auto offset = static_cast<std::uint32_t>(zip.size());
    zip += LocalHeaderBytes(fields) + entry.data;
    directory += CentralHeaderBytes(fields, offset);
  }
  const auto start = static_cast<std::uint32_t>(zip.size());
  zip += directory + EndRecordBytes(static_cast<unsigned>(entries.size()),
                                    static_cast<std::uint32_t>(directory.size()), start);
  return zip;
}

// The proof runs in the current directory, on song.mod and song.zip there.
class ArchiveProofTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(directory_.Path().c_str()), 0);
    WriteFile("song.mod", Module);
  }
  void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }

  bool Proves(const std::string& zip) {
    WriteFile("song.zip", zip);
    SourceFile source;
    const bool proven =
        OpenSourceFile("SONG.MOD", source) == 0 && ProveArchive("SONG.ZIP", "SONG.MOD", source);
    CloseSourceFile(source);
    return proven;
  }

  const std::uint32_t size = static_cast<std::uint32_t>(Module.size());

 private:
  TemporaryDirectory directory_;
  char saved_[4096];
};

TEST_F(ArchiveProofTest, AcceptsAnEntryThatReadsBackAsTheSource) {
  EXPECT_TRUE(Proves(ZipOf({DeflatedEntry("SONG.MOD", Module)})));
  EXPECT_TRUE(Proves(ZipOf({{"SONG.MOD", 0, Module, size, Crc32Of(Module)}})));
  // Beside other entries, in another case.
  EXPECT_TRUE(Proves(ZipOf(
      {DeflatedEntry("FILE_ID.DIZ", "MOD sound file\r\n"), DeflatedEntry("Song.Mod", Module)})));
}

TEST_F(ArchiveProofTest, RejectsWhatDoesNotHoldTheSource) {
  std::string whole = ZipOf({DeflatedEntry("SONG.MOD", Module)});
  std::string changed = Module;
  changed[changed.size() / 2] ^= 1;
  EXPECT_FALSE(Proves(""));
  EXPECT_FALSE(Proves(whole.substr(0, whole.size() / 2)));
  EXPECT_FALSE(Proves(ZipOf({DeflatedEntry("OTHER.MOD", Module)})));
  // Another file of that name, in a directory the archive holds.
  EXPECT_FALSE(Proves(ZipOf({DeflatedEntry("arc/SONG.MOD", Module)})));
  EXPECT_FALSE(Proves(ZipOf({DeflatedEntry("ARC\\SONG.MOD", Module)})));
  EXPECT_FALSE(Proves(ZipOf({DeflatedEntry("SONG.MOD", changed)})));
  EXPECT_FALSE(Proves(ZipOf({{"SONG.MOD", 0, Module, size, Crc32Of(Module) ^ 1}})));
}

// libzip stops reading at the entry's size; unzip goes on to the stream's end.
TEST_F(ArchiveProofTest, RejectsADeflateStreamThatDoesNotEndWithTheEntry) {
  const std::uint32_t crc = Crc32Of(Module);
  std::string unended = Deflated(Module, Z_SYNC_FLUSH);
  std::string longer = Deflated(Module + "one more pattern");
  EXPECT_FALSE(Proves(ZipOf({{"SONG.MOD", 8, unended, size, crc}})));
  EXPECT_FALSE(Proves(ZipOf({{"SONG.MOD", 8, longer, size, crc}})));
  // A stream that ends before the entry's data does leaves bytes nobody checked.
  EXPECT_FALSE(Proves(ZipOf({{"SONG.MOD", 8, Deflated(Module) + "trailing", size, crc}})));
}

// An archive that the proof refuses stops the run with error 2, with nothing
// between (the interpreter does nothing), and the source stays.
TEST(ArchiveProofRunTest, AnEntryThatIsNotQuiteTheSourceIsError2) {
  const std::uint32_t size = static_cast<std::uint32_t>(Module.size());
  const std::uint32_t crc = Crc32Of(Module);
  struct Case {
    const char* name;
    std::string archive;
  };
  const std::vector<Case> cases = {
      {"entry in a directory", ZipOf({DeflatedEntry("SUB/S.MOD", Module)})},
      {"bytes behind the stream's end",
       ZipOf({{"S.MOD", 8, Deflated(Module) + "trailing", size, crc}})},
  };
  for (const Case& c : cases) {
    TemporaryDirectory root;
    mkdir((root / "src").c_str(), 0755);
    mkdir((root / "arc").c_str(), 0755);
    WriteFile(root / "src/s.mod", Module);
    WriteFile(root / "arc/S.ZIP", c.archive);
    RunOptions options;
    options.directory = root / "src";
    options.set = {{"COMSPEC", "/bin/true"}};
    RunResult result = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../arc"}, options);
    EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.output;
    EXPECT_NE(result.output.find("ARCHIVED FILE not found before current file deletion!"),
              std::string::npos)
        << c.name << "\n"
        << result.output;
    EXPECT_TRUE(ReadFile(root / "src/s.mod") == Module) << c.name;
  }
}

// Zeros deflate so well that inflate still holds output when its input is
// used up; the proof must drain it to the stream's end, as unzip does.
TEST(ArchiveProofRunTest, AStreamWhoseInputEndsBeforeItsOutputIsProven) {
  TemporaryDirectory root;
  mkdir((root / "src").c_str(), 0755);
  mkdir((root / "arc").c_str(), 0755);
  WriteFile(root / "src/s.mod", "hdr262" + std::string(std::size_t{10747935}, '\0'));
  RunOptions options;
  options.directory = root / "src";
  options.set = {{"COMSPEC", DOSCMD_BINARY}};
  RunResult result = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../arc"}, options);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_FALSE(FileExists(root / "src/s.mod"));
  EXPECT_EQ(ShellOutput("unzip -p " + root / "arc/S.ZIP" + " S.MOD | md5sum"),
            ShellOutput("{ printf hdr262; head -c 10747935 /dev/zero; } | md5sum"));
}

}  // namespace

namespace {

// The archive named beside the source is the source itself only through
// one directory entry or a link; a plain source that is no ZIP is not looked
// up further, and the answer must not change for that.
TEST_F(ArchiveProofTest, SameFileIsFoundThroughNamesAndLinks) {
  const std::string archive = ZipOf({DeflatedEntry("SONG.MOD", Module)});
  struct Case {
    std::string label;
    std::string sourceData;
    std::string link;  // song.zip as a "hard" or "symbolic" link to song.mod, or a "copy"
    std::string sourceName;
    bool same;
  };
  const std::vector<Case> cases = {
      {"a plain source, no archive", Module, "", "SONG.MOD", false},
      {"a ZIP source named as the archive", archive, "", "SONG.ZIP", true},
      {"a plain source named as the archive", Module, "", "SONG.ZIP", true},
      {"a second hard link", Module, "hard", "SONG.MOD", true},
      {"a ZIP source that the archive links to", archive, "symbolic", "SONG.MOD", true},
      {"a ZIP source beside its copy", archive, "copy", "SONG.MOD", false},
  };
  for (const Case& test : cases) {
    unlink("song.zip");
    WriteFile(test.sourceName == "SONG.ZIP" ? "song.zip" : "song.mod", test.sourceData);
    if (test.link == "hard") {
      ASSERT_EQ(link("song.mod", "song.zip"), 0);
    } else if (test.link == "symbolic") {
      ASSERT_EQ(symlink("song.mod", "song.zip"), 0);
    } else if (test.link == "copy") {
      WriteFile("song.zip", archive);
    }
    EXPECT_EQ(IsSameFile("SONG.ZIP", test.sourceName), test.same) << test.label;
  }
}

}  // namespace
