// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "support/run_binary.h"

namespace {

// Checks DOS-style text files against real files: creating, writing, closing, opening and removing
// are each judged by the I/O result they leave. The fixture works in a temporary directory made
// the current one, and WriteLines runs create, write and close up to the first failure. A result
// stays pending until TakeIoResult takes it, and WriteTextLine writes nothing meanwhile, so the
// tests take the result between steps. Whether an existing file may be replaced is decided by a
// function set for the whole process, which TearDown removes again. The tests of full and
// write-protected disks mount a small tmpfs and are skipped where that is not permitted.
constexpr char EarlierDescription[] = "MOD sound file\r\n";

// Compares the whole content, so a file that merely begins with the description is not accepted.
bool IsEarlierDescription(std::string_view content) {
  return content == EarlierDescription;
}

class TextFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(directory_.Path());
    // Drops a result that an earlier test may have left pending, which would otherwise suppress
    // the first write.
    TakeIoResult();
  }
  void TearDown() override {
    SetTakeOverTest(nullptr);
    // A test that stopped early can leave the file open. Closing it may set a result, so the
    // result is taken afterwards.
    if (file_.descriptor >= 0) CloseTextFile(file_);
    TakeIoResult();
    // Leaves the temporary directory before directory_ is destroyed.
    std::filesystem::current_path(previous_);
  }

  // Creates name, writes the lines and closes, as far as each step succeeds;
  // the I/O result of the step that failed.
  int WriteLines(std::string_view name, const std::vector<std::string>& lines) {
    AssignTextFile(file_, name);
    CreateTextFile(file_);
    if (IoResultPending()) return TakeIoResult();
    // Needs no check inside the loop: after a failed write the result is pending and the remaining
    // lines are skipped.
    for (const std::string& line : lines) WriteTextLine(file_, line);
    // Returns without closing; a file still open is then closed by TearDown.
    if (IoResultPending()) return TakeIoResult();
    CloseTextFile(file_);
    return TakeIoResult();
  }

  TemporaryDirectory directory_;
  std::filesystem::path previous_;
  TextFile file_;
};

TEST_F(TextFilesTest, LinesEndInCarriageReturnAndLineFeedAndReachTheFileAtTheClose) {
  AssignTextFile(file_, "NOTE.TXT");
  CreateTextFile(file_);
  ASSERT_EQ(TakeIoResult(), 0);
  EXPECT_TRUE(file_.createdHere);
  WriteTextLine(file_, "MOD sound file");
  EXPECT_EQ(ReadFile(directory_ / "NOTE.TXT"), "") << "a short line waits in the buffer";
  CloseTextFile(file_);
  EXPECT_EQ(TakeIoResult(), 0);
  EXPECT_EQ(ReadFile(directory_ / "NOTE.TXT"), "MOD sound file\r\n");

  // With their line ends these make 202, 2 and 302 bytes, more than the buffer holds, so the order
  // must survive the buffer being emptied along the way.
  const std::vector<std::string> lines = {std::string(200, 'a'), "", std::string(300, 'b')};
  ASSERT_EQ(WriteLines("LONG.TXT", lines), 0);
  EXPECT_EQ(ReadFile(directory_ / "LONG.TXT"),
            std::string(200, 'a') + "\r\n\r\n" + std::string(300, 'b') + "\r\n");
}

TEST_F(TextFilesTest, IoResultStaysPendingUntilTakenAndALaterFailureReplacesIt) {
  TextFile neverOpened;
  // Closing a file that was never opened sets 103; the failed removal then replaces it with 2.
  CloseTextFile(neverOpened);
  EXPECT_TRUE(IoResultPending());
  RemoveFile("MISSING.TXT");
  EXPECT_EQ(TakeIoResult(), 2);
  EXPECT_FALSE(IoResultPending());
  EXPECT_EQ(TakeIoResult(), 0);

  AssignTextFile(file_, "PENDING.TXT");
  CreateTextFile(file_);
  ASSERT_EQ(TakeIoResult(), 0);
  // Used only to leave a result pending, so that the next write is skipped. Once 103 is taken,
  // writing to the same open file works again.
  CloseTextFile(neverOpened);
  WriteTextLine(file_, "skipped");
  EXPECT_EQ(TakeIoResult(), 103);
  WriteTextLine(file_, "kept");
  CloseTextFile(file_);
  EXPECT_EQ(TakeIoResult(), 0);
  EXPECT_EQ(ReadFile(directory_ / "PENDING.TXT"), "kept\r\n");

  CloseTextFile(file_);
  EXPECT_EQ(TakeIoResult(), 103) << "closed twice";
  WriteTextLine(file_, "after the close");
  EXPECT_EQ(TakeIoResult(), 103);
}

TEST_F(TextFilesTest, AnExistingFileIsCreatedOverOnlyWhenTakenOver) {
  SetTakeOverTest(IsEarlierDescription);
  struct Case {
    const char* what;
    void (*prepare)(const TemporaryDirectory& directory);
    const char* name;
    int expected;
  };
  // The results are DOS error codes: 2 file not found, 3 path not found, 5 access denied, 80 file
  // exists. A link is refused even though its target holds acceptable content, and the read-only
  // mark counts before the content does.
  const std::vector<Case> cases = {
      {"read-only, even with content to take over",
       [](const TemporaryDirectory& d) {
         WriteFile(d / "FILE_ID.DIZ", EarlierDescription);
         chmod((d / "FILE_ID.DIZ").c_str(), 0444);
       },
       "FILE_ID.DIZ", 5},
      {"writable with other content",
       [](const TemporaryDirectory& d) { WriteFile(d / "FILE_ID.DIZ", "mine\r\n"); }, "FILE_ID.DIZ",
       80},
      {"a longer file that begins with such a line",
       [](const TemporaryDirectory& d) {
         WriteFile(d / "FILE_ID.DIZ", std::string(EarlierDescription) + "more\r\n");
       },
       "FILE_ID.DIZ", 80},
      {"a link to content to take over",
       [](const TemporaryDirectory& d) {
         WriteFile(d / "TARGET", EarlierDescription);
         symlink("TARGET", (d / "FILE_ID.DIZ").c_str());
       },
       "FILE_ID.DIZ", 80},
      {"a directory",
       [](const TemporaryDirectory& d) { std::filesystem::create_directory(d / "FILE_ID.DIZ"); },
       "FILE_ID.DIZ", 5},
      {"a wildcard", [](const TemporaryDirectory&) {}, "FILE_ID.DI?", 2},
      {"a missing directory", [](const TemporaryDirectory&) {}, "NOSUCH\\FILE_ID.DIZ", 3},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, so that no file, link or folder of one case meets the next.
    TemporaryDirectory scratch;
    std::filesystem::current_path(scratch.Path());
    c.prepare(scratch);
    const std::string before = ReadFile(scratch / "FILE_ID.DIZ");
    EXPECT_EQ(WriteLines(c.name, {"VOC (Sound Blaster) sound file"}), c.expected) << c.what;
    EXPECT_FALSE(file_.createdHere) << c.what;
    EXPECT_EQ(ReadFile(scratch / "FILE_ID.DIZ"), before) << c.what << ": left as it was";
  }
  // The last scratch directory was still the current one when the loop ended, so the test moves
  // back before it goes on.
  std::filesystem::current_path(directory_.Path());

  // The one case that succeeds: a plain writable file whose whole content the test accepts.
  WriteFile(directory_ / "FILE_ID.DIZ", EarlierDescription);
  EXPECT_EQ(WriteLines("FILE_ID.DIZ", {"VOC (Sound Blaster) sound file"}), 0);
  EXPECT_TRUE(file_.createdHere);
  EXPECT_EQ(ReadFile(directory_ / "FILE_ID.DIZ"), "VOC (Sound Blaster) sound file\r\n");

  SetTakeOverTest(nullptr);
  WriteFile(directory_ / "OTHER.DIZ", EarlierDescription);
  EXPECT_EQ(WriteLines("OTHER.DIZ", {"x"}), 80) << "without a test nothing is taken over";
}

// What the take-over test was last shown.
std::string shownForTakeOver;

// Accepts everything, so a refusal can only come from the length of the file.
bool RecordsWhatItIsShown(std::string_view content) {
  shownForTakeOver = content;
  return true;
}

TEST_F(TextFilesTest, TheTakeOverTestSeesAWholeFileOfUpTo4096BytesAndNoLongerOne) {
  SetTakeOverTest(RecordsWhatItIsShown);
  struct Case {
    std::size_t length;
    int expected;
    bool shown;  // the test is shown the whole file, else nothing
  };
  for (const Case& c : {Case{0, 0, true}, Case{4095, 0, true}, Case{4096, 0, true},
                        Case{4097, 80, false}, Case{100000, 80, false}}) {
    std::string content;
    // A running alphabet rather than one repeated letter, so content shown from a wrong position
    // would differ.
    for (std::size_t at = 0; at < c.length; ++at) content += static_cast<char>('a' + at % 26);
    // A file taken over stays locked for the rest of the process.
    TemporaryDirectory scratch;
    std::filesystem::current_path(scratch.Path());
    WriteFile(scratch / "FILE_ID.DIZ", content);
    // A marker that tells a test never asked from one shown an empty file, as in the case of
    // length 0.
    shownForTakeOver = "unasked";
    EXPECT_EQ(WriteLines("FILE_ID.DIZ", {"x"}), c.expected) << c.length;
    EXPECT_EQ(shownForTakeOver, c.shown ? content : "unasked") << c.length;
  }
  std::filesystem::current_path(directory_.Path());
}

// Root, whom the host would allow what DOS forbids, and any other user alike.
TEST_F(TextFilesTest, ReadOnlyHoldsEvenForRootAndWildcardsNameNoFile) {
  WriteFile(directory_ / "LOCKED.TXT", "x");
  chmod((directory_ / "LOCKED.TXT").c_str(), 0444);
  WriteFile(directory_ / "FREE.TXT", "x");
  std::filesystem::create_directory(directory_ / "FOLDER");

  // A wildcard is not expanded: FRE?.TXT would match FREE.TXT, yet the result is 2 and the file
  // stays. A folder gives 5, and a missing directory in the path gives 3 rather than 2.
  const std::vector<std::pair<std::string, int>> removals = {
      {"LOCKED.TXT", 5},  {"*.TXT", 2},         {"FRE?.TXT", 2}, {"FOLDER", 5},
      {"MISSING.TXT", 2}, {"NOSUCH\\A.TXT", 3}, {"", 2}};
  for (const auto& [name, expected] : removals) {
    RemoveFile(name);
    EXPECT_EQ(TakeIoResult(), expected) << name;
  }
  EXPECT_TRUE(FileExists(directory_ / "LOCKED.TXT"));
  EXPECT_TRUE(FileExists(directory_ / "FREE.TXT"));

  EXPECT_EQ(WriteLines("LOCKED.TXT", {"over"}), 5);
  EXPECT_EQ(ReadFile(directory_ / "LOCKED.TXT"), "x");

  // Names are found regardless of case, so this removes FREE.TXT.
  RemoveFile("free.txt");
  EXPECT_EQ(TakeIoResult(), 0);
  EXPECT_FALSE(FileExists(directory_ / "FREE.TXT"));
}

TEST_F(TextFilesTest, OpenForReadingFindsOnlyFiles) {
  WriteFile(directory_ / "ARCHIVE.ZIP", "PK");
  // Read-only on purpose: opening for reading must still succeed.
  chmod((directory_ / "ARCHIVE.ZIP").c_str(), 0444);
  std::filesystem::create_directory(directory_ / "FOLDER");
  const std::vector<std::pair<std::string, int>> cases = {
      {"ARCHIVE.ZIP", 0},         {"archive.zip", 0}, {"MISSING.ZIP", 2},
      {"NOSUCH\\ARCHIVE.ZIP", 3}, {"ARCHIVE.*", 2},   {"FOLDER", 5}};
  for (const auto& [name, expected] : cases) {
    TextFile check;
    AssignTextFile(check, name);
    OpenTextFile(check);
    EXPECT_EQ(TakeIoResult(), expected) << name;
    if (expected == 0) {
      WriteTextLine(check, "no");
      EXPECT_NE(TakeIoResult(), 0) << "open for reading only";
    }
    CloseTextFile(check);
    // After a failed open the file counts as not open, so closing it gives 103.
    EXPECT_EQ(TakeIoResult(), expected == 0 ? 0 : 103) << name;
  }
}

// A small file system of its own, for faults that only a real device shows.
class ScratchMount {
 public:
  // Mounting needs privileges, so a failure is only remembered; callers ask Mounted and skip the
  // test.
  ScratchMount(const std::string& where, const char* options) : where_(where) {
    std::filesystem::create_directory(where_);
    mounted_ = mount("tmpfs", where_.c_str(), "tmpfs", 0, options) == 0;
  }
  ~ScratchMount() {
    // Detaching works even while a file on the mount is still open, as file_ can be, since the
    // fixture closes it later than this runs.
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same directory a second time.
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;
  bool Mounted() const { return mounted_; }
  // Remounts in place, so files written before stay visible. Whatever a test needs on the disk
  // must be written first.
  bool MakeReadOnly() {
    return mount(nullptr, where_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string where_;
  bool mounted_ = false;
};

// Fills the file system until not one byte more fits.
void FillUp(const std::string& path) {
  FILE* filler = fopen(path.c_str(), "wb");
  ASSERT_NE(filler, nullptr);
  // Without buffering, each fwrite reports at once whether its bytes fitted.
  setvbuf(filler, nullptr, _IONBF, 0);
  std::string block(4096, 'f');
  while (fwrite(block.data(), 1, block.size(), filler) == block.size()) {
  }
  // Single bytes use up what was too small for a whole block.
  while (fwrite("f", 1, 1, filler) == 1) {
  }
  fclose(filler);
}

TEST_F(TextFilesTest, AFullDiskIs101AtTheWriteThatOverflowsTheBufferOrAtTheClose) {
  ScratchMount disk(directory_ / "disk", "size=64k");
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  FillUp(directory_ / "disk/FILLER");

  // The 16 bytes fit in the buffer, so creating and writing succeed and the full disk shows only
  // at the close.
  EXPECT_EQ(WriteLines("DISK\\SHORT.TXT", {"MOD sound file"}), 101);
  EXPECT_TRUE(file_.createdHere) << "created, then found full";

  AssignTextFile(file_, "DISK\\LONG.TXT");
  CreateTextFile(file_);
  ASSERT_EQ(TakeIoResult(), 0);
  // With its line end this is 302 bytes, more than the buffer holds, so the write itself meets the
  // full disk.
  WriteTextLine(file_, std::string(300, 'x'));
  EXPECT_EQ(TakeIoResult(), 101);
  CloseTextFile(file_);
  EXPECT_EQ(TakeIoResult(), 0) << "the failed write left nothing to write";
}

TEST_F(TextFilesTest, AWriteProtectedDiskIs150) {
  ScratchMount disk(directory_ / "disk", "size=64k");
  if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  WriteFile(directory_ / "disk/OLD.TXT", "x");
  WriteFile(directory_ / "disk/FILE_ID.DIZ", EarlierDescription);
  ASSERT_TRUE(disk.MakeReadOnly());
  SetTakeOverTest(IsEarlierDescription);

  EXPECT_EQ(WriteLines("DISK\\NEW.TXT", {"x"}), 150);
  // The content would be accepted for taking over, but the protected disk decides: 150, not 80.
  EXPECT_EQ(WriteLines("DISK\\FILE_ID.DIZ", {"x"}), 150);
  RemoveFile("DISK\\OLD.TXT");
  EXPECT_EQ(TakeIoResult(), 150);
  EXPECT_TRUE(FileExists(directory_ / "disk/OLD.TXT"));
}

}  // namespace
