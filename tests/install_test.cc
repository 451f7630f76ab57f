// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace {

// Installs the build into temporary trees, or packs and unpacks it, and checks that the installed
// ziplark finds its interpreter from there. Install or Pack lays out a tree, RunInstalled gives
// the binary a fresh song.mod, and ExpectArchived checks the result. Other tests take the
// interpreter away or put a foreign one in its place and expect the song to survive. PackageTest
// shares one build directory between processes, so its set-up works under a file lock.
RunResult Install(const std::string& prefix, const std::string& stage = "") {
  RunOptions options;
  // CMake puts DESTDIR in front of the prefix: "/opt/ziplark" with the stage root/stage lands in
  // root/stage/opt/ziplark, while the prefix itself stays /opt/ziplark.
  if (!stage.empty()) options.set.emplace_back("DESTDIR", stage);
  // Named, the component writes a manifest of its own and leaves the build
  // directory's install_manifest.txt, the list of what to uninstall, alone.
  return RunProgramForTest(
      CMAKE_COMMAND,
      {"--install", ZIPLARK_BUILD_DIR, "--component", "Unspecified", "--prefix", prefix}, options);
}

// One run of an installed ziplark as a new user's shell gives it: a PATH
// that leads nowhere near the build, and no COMSPEC.
RunResult RunInstalled(const std::string& binary, const TemporaryDirectory& work) {
  // Emptied for each run, so that an archive from an earlier case cannot satisfy the check; the
  // song is written anew because a successful run deletes it.
  std::filesystem::remove_all(work / "out");
  std::filesystem::create_directory(work / "out");
  WriteFile(work / "song.mod", "a song");
  RunOptions options;
  options.directory = work.Path();
  options.set.emplace_back("PATH", "/usr/bin:/bin");
  options.unset = {"COMSPEC", "PATH"};
  return RunProgramForTest(binary, {"mod", "out"}, options);
}

// A run succeeded when three things hold: exit code 0, the source gone, and the archive giving the
// song's bytes back under its upper-case DOS name.
void ExpectArchived(const RunResult& result, const TemporaryDirectory& work,
                    const std::string& name) {
  EXPECT_EQ(result.exitCode, 0) << name << "\n" << result.output << result.errors;
  EXPECT_FALSE(FileExists(work / "song.mod")) << name;
  // The / binds tighter than the +, so the path is joined first and then set into the command.
  EXPECT_EQ(ShellOutput("unzip -p " + work / "out/SONG.ZIP" + " SONG.MOD"), "a song") << name;
}

TEST(InstallTest, InstalledTreeRunsWhereverItIsPutOrMoved) {
  TemporaryDirectory root;
  TemporaryDirectory work;
  // Deeper than a DOS path may be, and deeper than an environment value.
  std::string deep = root / std::string(120, 'd') + "/" + std::string(150, 'e');
  struct Case {
    const char* name;
    std::string prefix;
    std::string stage;
    std::string binary;
  };
  // The staged binary runs from a place other than its prefix, so it cannot rely on the prefix to
  // find the interpreter.
  const std::vector<Case> cases = {
      {"prefix", root / "prefix", "", root / "prefix/bin/ziplark"},
      {"staged", "/opt/ziplark", root / "stage", root / "stage/opt/ziplark/bin/ziplark"},
      {"deep prefix", deep, "", deep + "/bin/ziplark"},
  };
  for (const Case& c : cases) {
    RunResult install = Install(c.prefix, c.stage);
    ASSERT_EQ(install.exitCode, 0) << c.name << "\n" << install.output << install.errors;
    ExpectArchived(RunInstalled(c.binary, work), work, c.name);
  }

  // Moved after the loop, because the first case runs from root/prefix. Nothing is installed
  // again, so a path fixed at install time would now lead nowhere.
  std::filesystem::rename(root / "prefix", root / "moved");
  ExpectArchived(RunInstalled(root / "moved/bin/ziplark", work), work, "moved");
}

TEST(InstallTest, MissingInterpreterIsReportedAsTheLaunchFailure) {
  // An interpreter at the configured path could stand in for the one removed below, and the launch
  // would not fail.
  if (FileExists(ZIPLARK_LIBEXEC_DIR "/doscmd")) {
    GTEST_SKIP() << "an interpreter is installed at the configured path";
  }
  TemporaryDirectory root;
  TemporaryDirectory work;
  std::string deep = root / std::string(100, 'd');
  ASSERT_EQ(Install(deep).exitCode, 0);
  std::filesystem::remove(deep + "/libexec/ziplark/doscmd");

  RunResult result = RunInstalled(deep + "/bin/ziplark", work);
  EXPECT_EQ(result.exitCode, 1) << result.output;
  // The error depends on the machine: with the configured directory present the file is what is
  // missing, without it the error is 3.
  bool configuredDirectoryExists = std::filesystem::is_directory(ZIPLARK_LIBEXEC_DIR);
  std::string expected =
      configuredDirectoryExists ? "FILE NOT FOUND error or" : "contact author for error: 3";
  EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
  // A failed launch must not cost the user the source.
  EXPECT_TRUE(FileExists(work / "song.mod"));
  EXPECT_FALSE(FileExists(work / "out/SONG.ZIP"));
}

TEST(InstallTest, AnInterpreterAnotherUserCouldHavePutThereIsNotRun) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  if (FileExists(ZIPLARK_LIBEXEC_DIR "/doscmd")) {
    GTEST_SKIP() << "an interpreter is installed at the configured path";
  }
  TemporaryDirectory root;
  TemporaryDirectory work;
  // The test runs as root past the check above, so this id is another user's.
  const int otherUser = 65534;
  struct Case {
    const char* name;
    std::string interpreter;  // where a program that is not ours stands, below the prefix
    std::string changed;      // what is given to another user or made writable by all
    // -1 tells chown to leave owner and group as they are; those cases change the mode alone.
    int owner;
    mode_t mode;
  };
  const std::string installed = "libexec/ziplark/doscmd";
  // In the first three cases the planted script takes the installed interpreter's place; in the
  // last it stands beside the ziplark binary while libexec has none. 01777 adds the sticky bit,
  // which limits deleting but still lets every user create files, so it has to be refused as well.
  const std::vector<Case> cases = {
      {"libexec owned by another user", installed, "libexec", otherUser, 0755},
      {"its ziplark directory writable by all", installed, "libexec/ziplark", -1, 0777},
      {"doscmd owned by another user", installed, installed, otherUser, 0755},
      {"the program's own directory writable by all", "bin/doscmd", "bin", -1, 01777},
  };
  for (const Case& c : cases) {
    std::string prefix = root / c.name;
    ASSERT_EQ(Install(prefix).exitCode, 0) << c.name;
    std::filesystem::remove(prefix + "/" + installed);
    std::string planted = work / "planted";
    std::string interpreter = prefix + "/" + c.interpreter;
    // The script leaves a mark when it runs. An exit code of 1 alone would not show that it was
    // never started.
    WriteFile(interpreter, "#!/bin/sh\necho ran > " + planted + "\n");
    // Made executable, so that a missing execute bit cannot be the reason it does not run.
    chmod(interpreter.c_str(), 0755);
    std::string changed = prefix + "/" + c.changed;
    ASSERT_EQ(chown(changed.c_str(), c.owner, c.owner), 0) << c.name;
    ASSERT_EQ(chmod(changed.c_str(), c.mode), 0) << c.name;

    RunResult result = RunInstalled(prefix + "/bin/ziplark", work);
    EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.output;
    EXPECT_FALSE(FileExists(planted)) << c.name;
    EXPECT_TRUE(FileExists(work / "song.mod")) << c.name;
    // Cleared so that a mark left by one case does not fail the next.
    std::filesystem::remove(planted);
  }
}

// A build of the tree as a packager makes one, with the interpreter in
// lib/ziplark rather than libexec/ziplark: one for all the tests here, each
// taking it in turn, brought up to date by the first.
class PackageTest : public ::testing::Test {
 protected:
  static constexpr const char* Build = ZIPLARK_BUILD_DIR "/packaging";

  void SetUp() override {
    // O_CLOEXEC keeps the descriptor out of the cmake processes; a child that inherited it could
    // hold the lock after it is closed here.
    int lock = open(ZIPLARK_BUILD_DIR "/packaging.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    RunResult configure = RunProgramForTest(
        CMAKE_COMMAND,
        {"-S", ZIPLARK_SOURCE_DIR, "-B", Build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DZIPLARK_TESTS=OFF", "-DCMAKE_INSTALL_LIBEXECDIR=lib"},
        {});
    RunResult build = RunProgramForTest(CMAKE_COMMAND, {"--build", Build, "--parallel", "4"}, {});
    // Closing releases the lock. It comes before the assertions because a failing one returns from
    // SetUp at once and would leave the lock held.
    close(lock);
    ASSERT_EQ(configure.exitCode, 0) << configure.output << configure.errors;
    ASSERT_EQ(build.exitCode, 0) << build.output << build.errors;
  }

  // The package of one generator, made in its own directory; its path.
  std::string Pack(const std::string& generator, const std::string& suffix) {
    // Run in the build directory, where cpack looks for its CPackConfig.cmake, with the packages
    // going to this test's own directory.
    RunResult pack = RunProgramForTest(CPACK_COMMAND, {"-G", generator, "-B", packages.Path()},
                                       RunOptions{Build, {}, {}});
    EXPECT_EQ(pack.exitCode, 0) << pack.output << pack.errors;
    for (const std::string& name : NamesInDirectory(packages.Path())) {
      if (name.ends_with(suffix)) return packages / name;
    }
    // An ASSERT macro needs a function that returns void, so the failure is recorded here and the
    // caller gets an empty path.
    ADD_FAILURE() << "no " << suffix << " in\n" << pack.output;
    return "";
  }

  // gtest builds a new fixture object for each test, so a name found here comes from this test's
  // own Pack.
  TemporaryDirectory packages;
};

TEST_F(PackageTest, AnotherLibexecDirectoryIsFoundUnderAnyPrefixAndUnpackedAnywhere) {
  TemporaryDirectory root;
  TemporaryDirectory work;
  RunResult install =
      RunProgramForTest(CMAKE_COMMAND, {"--install", Build, "--prefix", root / "prefix"}, {});
  ASSERT_EQ(install.exitCode, 0) << install.output << install.errors;
  // Shows that CMAKE_INSTALL_LIBEXECDIR=lib took effect; without it the runs below would say
  // nothing about another directory.
  ASSERT_TRUE(FileExists(root / "prefix/lib/ziplark/doscmd"));
  ExpectArchived(RunInstalled(root / "prefix/bin/ziplark", work), work, "prefix");
  std::filesystem::rename(root / "prefix", root / "moved");
  ExpectArchived(RunInstalled(root / "moved/bin/ziplark", work), work, "moved");

  std::string archive = Pack("TGZ", ".tar.gz");
  ASSERT_EQ(ShellOutput("tar -xzf " + archive + " -C " + root.Path() + " && echo unpacked"),
            "unpacked\n");
  ExpectArchived(RunInstalled(root / "ziplark-" ZIPLARK_VERSION "-Linux/bin/ziplark", work), work,
                 "unpacked");
}

TEST_F(PackageTest, TheDebianPackageNamesTheLibrariesItLinksAndInstallsRunsAndGoes) {
  std::string deb = Pack("DEB", ".deb");
  ASSERT_FALSE(deb.empty());
  std::string depends = ShellOutput("dpkg-deb -f " + deb + " Depends");
  for (const char* library : {"libc6", "libdeflate0", "libzip4", "zlib1g", "libstdc++6"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  }
  std::string contents = ShellOutput("dpkg-deb -c " + deb);
  for (const char* file : {"./usr/bin/ziplark", "./usr/lib/ziplark/doscmd",
                           "./usr/share/man/man1/ziplark.1", "./usr/share/doc/ziplark/copyright"}) {
    // The space before and the newline after make this a whole path: ./usr/bin/ziplark-old would
    // not match.
    EXPECT_NE(contents.find(std::string(" ") + file + "\n"), std::string::npos) << file;
  }

  if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
  // Two test runs on one machine take the system's package in turn.
  int lock = open("/var/lib/dpkg", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  // Closes the descriptor, and so frees the lock, on each way out of the test. Declared before
  // Purge, it is destroyed after it, so the package goes while the lock is still held.
  struct Unlock {
    int lock;
    ~Unlock() { close(lock); }
  } unlock{lock};
  if (ShellOutput("dpkg-query -W -f='${Status}' ziplark 2>/dev/null") == "install ok installed") {
    GTEST_SKIP() << "a ziplark package is installed here, and stays";
  }
  RunResult installed = RunProgramForTest("/usr/bin/dpkg", {"-i", deb}, {});
  // Stands after the skip, or it would purge a package that belongs to the machine, and before the
  // assertion, so that a half-finished installation is removed too.
  struct Purge {
    ~Purge() { RunProgramForTest("/usr/bin/dpkg", {"--purge", "ziplark"}, {}); }
  } purge;
  ASSERT_EQ(installed.exitCode, 0) << installed.output << installed.errors;
  TemporaryDirectory work;
  ExpectArchived(RunInstalled("/usr/bin/ziplark", work), work, "installed");

  // Purged by hand to check the result; the destructor's later purge ignores its own.
  RunResult removed = RunProgramForTest("/usr/bin/dpkg", {"--purge", "ziplark"}, {});
  EXPECT_EQ(removed.exitCode, 0) << removed.output << removed.errors;
  EXPECT_FALSE(FileExists("/usr/bin/ziplark"));
  EXPECT_FALSE(FileExists("/usr/lib/ziplark"));
}

}  // namespace
