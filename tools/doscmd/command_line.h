// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_COMMAND_LINE_H_
#define ZIPLARK_DOSCMD_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

// One command line as the interpreter reads it: words split at blanks and
// tabs, and the redirections "<", ">" and ">>", which stand anywhere, with
// or without a blank before their file name. Nothing else is special.
enum class OutputRedirection { None, Replace, Append };

struct CommandLine {
  std::string command;  // the first word, as typed
  std::vector<std::string> arguments;
  OutputRedirection output = OutputRedirection::None;
  std::string outputTarget;
  std::string inputSource;  // empty: standard input stays as it is
};

// False when a redirection names no file.
bool ParseCommandLine(std::string_view line, CommandLine& parsed);

// The name an internal command is known by: the word upper-cased, without
// its directory and without a .EXE or .COM suffix.
std::string InternalCommandName(std::string_view word);

#endif  // ZIPLARK_DOSCMD_COMMAND_LINE_H_
