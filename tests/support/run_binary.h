#ifndef ZIPLARK_TESTS_SUPPORT_RUN_BINARY_H_
#define ZIPLARK_TESTS_SUPPORT_RUN_BINARY_H_

#include <string>
#include <utility>
#include <vector>

// A temporary directory, removed with everything in it when it goes.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

struct RunResult {
  int exitCode = -1;     // the exit status, or -1 when ended by a signal
  int signal = 0;        // the signal that ended it, if any
  std::string output;    // standard output
  std::string errors;    // standard error
};

struct RunOptions {
  std::string directory;                                  // working directory
  std::vector<std::pair<std::string, std::string>> set;   // variables to set
  std::vector<std::string> unset;                         // variables to remove
};

// Runs a program without a controlling terminal (a session of its own), so
// ziplark draws on its detached screen and prints the screen text at the end.
RunResult RunProgramForTest(const std::string& program, const std::vector<std::string>& arguments,
                            const RunOptions& options);

// Splits text into lines at "\n".
std::vector<std::string> Lines(const std::string& text);

#endif  // ZIPLARK_TESTS_SUPPORT_RUN_BINARY_H_
