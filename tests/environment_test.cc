// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "dos/dos.h"

namespace {

// Puts a variable of the test process back as it was.
class SavedVariable {
 public:
  // Saves the state at construction. An unset variable leaves value_ empty, which the destructor
  // tells apart from a variable set to an empty string.
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* value = getenv(name)) value_ = value;
  }
  ~SavedVariable() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  SavedVariable(const SavedVariable&) = delete;
  SavedVariable& operator=(const SavedVariable&) = delete;

 private:
  // The pointer is kept and the name is not copied, so the name must outlive the object. String
  // literals do.
  const char* name_;
  std::optional<std::string> value_;
};

TEST(EnvironmentTest, NameIsUpperCasedAndTheValueCutTo255) {
  // The three savers come before the first setenv, or they would save the test's own values.
  SavedVariable upper("ZIPLARK_PROBE");
  SavedVariable lower("ziplark_lower");
  SavedVariable longer("ZIPLARK_LONG");
  setenv("ZIPLARK_PROBE", "C:\\DOS=X", 1);
  setenv("ziplark_lower", "hidden", 1);
  setenv("ZIPLARK_LONG", std::string(300, 'v').c_str(), 1);
  EXPECT_EQ(GetEnvValue("ziplark_probe").View(), "C:\\DOS=X");
  EXPECT_EQ(GetEnvValue("ZIPLARK_PROB").View(), "") << "the whole name and its =";
  EXPECT_EQ(GetEnvValue("ziplark_lower").View(), "") << "host names are not folded";
  EXPECT_EQ(GetEnvValue("ZIPLARK_ABSENT").View(), "");
  // Of the 300 characters set above, the first 255 come back and the other 45 are dropped.
  EXPECT_EQ(GetEnvValue("ZIPLARK_LONG").View(), std::string(255, 'v'));
}

TEST(EnvironmentTest, AbsentComspecNamesTheInterpreterBesideTheExecutable) {
  SavedVariable comspec("COMSPEC");
  unsetenv("COMSPEC");
  // The link /proc/self/exe leads to the running test binary, so its parent is the build directory
  // whatever the working directory is.
  std::string beside = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "doscmd";
  ASSERT_TRUE(std::filesystem::exists(beside)) << "built next to the tests";
  EXPECT_EQ(GetEnvValue("comspec").View(), beside);

  setenv("COMSPEC", "", 1);
  EXPECT_EQ(GetEnvValue("COMSPEC").View(), "") << "set, even empty, is used as it is";
  setenv("COMSPEC", "/bin/sh", 1);
  EXPECT_EQ(GetEnvValue("COMSPEC").View(), "/bin/sh");
}

}  // namespace
