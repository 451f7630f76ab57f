// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/mount.h"
#include "support/run_binary.h"
#include "support/stored_names.h"

namespace {

// What an archive holds besides FILE_ID.DIZ: each stored name with its content.
std::map<std::string, std::string> Contents(const std::string& archive) {
  std::map<std::string, std::string> contents;
  for (const std::string& name : StoredNames(archive)) {
    if (name != "FILE_ID.DIZ") contents[name] = StoredContent(archive, name);
  }
  return contents;
}

// Other processes change the source directory while the run goes on: the
// interpreter ziplark starts makes a change first when its command line
// holds a trigger, then goes on as the bundled one.
struct MidRunChange {
  const char* name;
  std::vector<std::pair<std::string, std::string>> before;  // files besides a.mod, b.mod, c.mod
  std::string changes;  // branches of a shell case on the command line, run in the source directory
  std::string archive;  // under the root
  std::map<std::string, std::string> expected;
};

std::string On(const std::string& trigger, const std::string& change) {
  return "*'" + trigger + "'*) " + change + " ;; ";
}

TEST(DirectorySnapshotTest, ChangesMidRunAreSeenAsAFreshListingWouldSeeThem) {
  const std::string AtAttrib = "ATTRIB -R B.MOD";
  const std::string AtPkzip = "B.* FILE_ID.DIZ";
  // Twice as many changes as the watch queues, and then the companion.
  const int queued = std::stoi(ReadFile("/proc/sys/fs/inotify/max_queued_events"));
  const std::string overflow = "python3 -c 'import os\nfor i in range(" + std::to_string(queued) +
                               "):\n    open(\"churn\", \"w\").close(); os.unlink(\"churn\")'" +
                               " && echo notes > b.txt";
  const std::string drain =
      "python3 -c 'import os\nfor n in os.listdir(\"/proc/self/fd\"):\n"
      "    try:\n        os.set_blocking(int(n), False)\n"
      "        while int(n) > 2 and os.read(int(n), 65536): pass\n"
      "    except OSError: pass'";
  // Runs a statement on the inherited memory file of the snapshot's
  // generation, as d.
  const auto onGeneration = [](const std::string& statement) {
    return "python3 -c 'import os\nfor n in os.listdir(\"/proc/self/fd\"):\n"
           "    try:\n        d = int(n)\n"
           "        if \"ziplark-directory-generation\" in os.readlink(\"/proc/self/fd/\" + n): " +
           statement + "\n    except OSError: pass'";
  };
  const std::vector<MidRunChange> cases = {
      {"a companion made",
       {},
       On(AtAttrib, "echo notes > b.txt"),
       "out/B.ZIP",
       {{"B.MOD", "b"}, {"B.TXT", "notes\n"}}},
      {"a companion made after ziplark's last look",
       {},
       On(AtPkzip, "echo notes > b.txt"),
       "out/B.ZIP",
       {{"B.MOD", "b"}, {"B.TXT", "notes\n"}}},
      {"a companion deleted",
       {{"b.txt", "notes"}},
       On(AtAttrib, "rm b.txt"),
       "out/B.ZIP",
       {{"B.MOD", "b"}}},
      {"a file renamed to a companion",
       {{"notes", "notes"}},
       On(AtAttrib, "mv notes b.txt"),
       "out/B.ZIP",
       {{"B.MOD", "b"}, {"B.TXT", "notes"}}},
      {"a companion renamed away",
       {{"b.txt", "notes"}},
       On(AtAttrib, "mv b.txt notes"),
       "out/B.ZIP",
       {{"B.MOD", "b"}}},
      {"a companion moved in",
       {{"../elsewhere/b.txt", "notes"}},
       On(AtAttrib, "mv ../elsewhere/b.txt ."),
       "out/B.ZIP",
       {{"B.MOD", "b"}, {"B.TXT", "notes"}}},
      {"a file renamed over a companion",
       {{"b.txt", "old"}, {"notes", "new"}},
       On(AtAttrib, "mv notes b.txt"),
       "out/B.ZIP",
       {{"B.MOD", "b"}, {"B.TXT", "new"}}},
      {"two companions exchanged",
       {{"b.txt", "notes"}, {"b.lst", "list"}},
       On(AtAttrib,
          "python3 -c 'import ctypes; assert ctypes.CDLL(None).renameat2(-100, "
          "b\"b.txt\", -100, b\"b.lst\", 2) == 0'"),
       "out/B.ZIP",
       {{"B.MOD", "b"}, {"B.LST", "notes"}, {"B.TXT", "list"}}},
      {"companions that differ in case",
       {},
       On(AtAttrib, "echo one > b.TXT && echo two > B.txt"),
       "out/B.ZIP",
       {{"B.MOD", "b"}, {"B.TXT", "two\n"}}},
      {"a companion of a long name",
       {{"my song.mod", "song"}},
       On("ATTRIB -R MQ7EUA~1.MOD", "echo notes > 'my song.txt'"),
       "out/MQ7EUA~1.ZIP",
       {{"MQ7EUA~1.MOD", "song"}, {"MQ7EUA~1.TXT", "notes\n"}}},
      {"more changes than the watch queues",
       {},
       On(AtAttrib, overflow),
       "out/B.ZIP",
       {{"B.MOD", "b"}, {"B.TXT", "notes\n"}}},
      // The interpreter itself makes the companion after ziplark's last look,
      // then reads every descriptor it inherited to its end.
      {"a companion made by an interpreter that then drains what it inherited",
       {},
       On(AtPkzip, "echo notes > b.txt && " + drain),
       "out/B.ZIP",
       {{"B.MOD", "b"}, {"B.TXT", "notes\n"}}},
      // A program the interpreter left running from the first file packs B
      // once the second file's companion is made and ziplark has looked.
      {"a program still running from an earlier file",
       {},
       On("ATTRIB -R A.MOD", "(until [ -e ../../go ]; do sleep 0.01; done; '" DOSCMD_BINARY
                             "' /C PKZIP.EXE -a -ex ../../late/B 'B.*'; touch ../../done)"
                             " </dev/null >/dev/null 2>&1 &") +
           On(AtAttrib, "echo notes > b.txt") +
           On(AtPkzip, "touch ../../go; until [ -e ../../done ]; do sleep 0.01; done"),
       "late/B.ZIP",
       {{"B.MOD", "b"}, {"B.TXT", "notes\n"}}},
      // The same, with the generation that program was handed written back
      // by a later interpreter, as if ziplark had taken in no change since.
      {"a program still running from an earlier file, its generation written back",
       {},
       On("ATTRIB -R A.MOD",
          onGeneration("open(\"../../generation\", \"wb\").write(os.pread(d, 8, 0))") +
              "; (until [ -e ../../go ]; do sleep 0.01; done; '" DOSCMD_BINARY
              "' /C PKZIP.EXE -a -ex ../../late/B 'B.*'; touch ../../done)"
              " </dev/null >/dev/null 2>&1 &") +
           On(AtAttrib, "echo notes > b.txt") +
           On(AtPkzip, onGeneration("os.pwrite(d, open(\"../../generation\", \"rb\").read(), 0)") +
                           "; touch ../../go; until [ -e ../../done ]; do sleep 0.01; done"),
       "late/B.ZIP",
       {{"B.MOD", "b"}, {"B.TXT", "notes\n"}}},
  };
  for (const MidRunChange& c : cases) {
    TemporaryDirectory root;
    // A file system whose changes the run can watch, wherever the tests run.
    mkdir((root / "disk").c_str(), 0755);
    ScopedTmpfs disk(root / "disk", "64m");
    for (const char* directory : {"disk/src", "disk/elsewhere", "out", "late"}) {
      mkdir((root / directory).c_str(), 0755);
    }
    const std::string source = root / "disk/src";
    for (const char* name : {"a", "b", "c"}) WriteFile(source + "/" + name + ".mod", name);
    for (const auto& [name, content] : c.before) WriteFile(source + "/" + name, content);
    const std::string interpreter = root / "interpreter";
    WriteFile(interpreter,
              "#!/bin/sh\ncase \"$*\" in " + c.changes + "esac\nexec '" DOSCMD_BINARY "' \"$@\"\n");
    chmod(interpreter.c_str(), 0755);

    RunOptions options;
    options.directory = source;
    options.set = {{"COMSPEC", interpreter}};
    const RunResult run = RunProgramForTest(ZIPLARK_BINARY, {"mod", "../../out"}, options);
    EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << run.output;
    EXPECT_EQ(Contents(root / c.archive), c.expected) << c.name;
    EXPECT_EQ(Contents(root / "out/C.ZIP"), (std::map<std::string, std::string>{{"C.MOD", "c"}}))
        << c.name;
  }
}

// The looks at a directory's entries in a trace of the run and every program
// it started: each reading ends with a getdents64 that finds nothing more.
int ReadingsOf(const std::string& directory, const std::string& trace) {
  int readings = 0;
  for (const std::string& line : Lines(ReadFile(trace))) {
    if (line.find("getdents64(") != std::string::npos &&
        line.find("<" + directory + ">") != std::string::npos && line.ends_with("= 0")) {
      ++readings;
    }
  }
  return readings;
}

TEST(DirectorySnapshotTest, TheSourceDirectoryIsReadOnceARunWhereEveryChangeIsSeen) {
  constexpr int Files = 24;
  for (const bool overlay : {false, true}) {
    TemporaryDirectory root;
    for (const char* directory : {"disk", "merged", "out"}) mkdir((root / directory).c_str(), 0755);
    ScopedTmpfs disk(root / "disk", "64m");
    if (!disk.Mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    std::optional<ScopedOverlay> layers;
    std::string source = root / "disk";
    if (overlay) {
      for (const char* directory : {"disk/lower", "disk/upper", "disk/work"}) {
        mkdir((root / directory).c_str(), 0755);
      }
      layers.emplace(root / "disk/lower", root / "disk/upper", root / "disk/work", root / "merged");
      if (!layers->Mounted()) GTEST_SKIP() << "cannot mount an overlay here";
      source = root / "merged";
    }
    // Plain names, long ones with companions, and names that differ in case.
    for (int file = 0; file < Files - 4; ++file) {
      WriteFile(source + "/song" + std::to_string(file) + ".mod", "song");
    }
    for (const char* name : {"my song.mod", "my song.txt", "SOng.mod", "sOng.mod", "a b c.mod"}) {
      WriteFile(source + "/" + name, name);
    }

    RunOptions options;
    options.directory = source;
    // LeakSanitizer cannot work under a tracer.
    options.set = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    options.unset = {"COMSPEC"};
    const RunResult run = RunProgramForTest("/usr/bin/strace",
                                            {"-f", "-y", "-qq", "-e", "trace=getdents64", "-o",
                                             root / "trace", ZIPLARK_BINARY, "mod", root / "out"},
                                            options);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(ShellOutput("ls " + root / "out" + " | wc -l"), std::to_string(Files) + "\n");
    const int readings = ReadingsOf(source, root / "trace");
    if (overlay) {
      EXPECT_GE(readings, Files) << "an overlay's layers change unseen: every file reads afresh";
    } else {
      // The scan, and the look for the spellings of FILE_ID.DIZ before it.
      EXPECT_LE(readings, 2);
    }
  }
}

}  // namespace
