// SPDX-License-Identifier: MIT
#include "doscmd/interpreter.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "doscmd/attrib.h"
#include "doscmd/command_line.h"
#include "doscmd/dos_output.h"
#include "doscmd/pkzip_command.h"
#include "doscmd/redirection.h"
#include "dosview/code_page.h"

namespace {

// Runs the one command line given after /C and returns its exit code. The arguments are joined,
// converted to code page 437 and parsed, and the command is looked up in a table before any
// redirection takes effect, so an unknown command leaves the output target untouched. Input is
// redirected before output for the same reason: a missing input file ends the run first.
struct InternalCommand {
  std::string_view name;
  int (*run)(const std::vector<std::string>& arguments);
};

constexpr InternalCommand InternalCommands[] = {
    {"ATTRIB", RunAttrib},
    {"PKZIP", RunPkzipCommand},
};

const InternalCommand* FindInternalCommand(std::string_view word) {
  const std::string name = InternalCommandName(word);
  for (const InternalCommand& command : InternalCommands) {
    // The comparison is exact, so names in the table must be spelled as InternalCommandName
    // returns them.
    if (command.name == name) return &command;
  }
  return nullptr;
}

bool IsRunSwitch(std::string_view word) {
  return word.size() >= 2 && word[0] == '/' && (word[1] == 'C' || word[1] == 'c');
}

// The command line after "/C"; the switch may have the line glued to it.
std::string JoinedCommandLine(int argumentCount, char** arguments) {
  // "/Cattrib" and "A.TXT" give "attrib A.TXT"; after a bare "/C" the line starts empty and gets
  // no leading space.
  std::string line(std::string_view(arguments[1]).substr(2));
  for (int index = 2; index < argumentCount; ++index) {
    if (!line.empty()) line += ' ';
    line += arguments[index];
  }
  return CodePage437FromUtf8(line);
}

}  // namespace

int RunInterpreter(int argumentCount, char** arguments) {
  if (argumentCount < 2 || !IsRunSwitch(arguments[1])) {
    WriteOutputLine("Usage: DOSCMD /C command [arguments] [< input] [> output | >> output]");
    return 1;
  }
  CommandLine line;
  if (!ParseCommandLine(JoinedCommandLine(argumentCount, arguments), line)) {
    WriteOutputLine("Syntax error");
    return 1;
  }
  // A line without a command succeeds, and its redirections are not carried out.
  if (line.command.empty()) return 0;
  const InternalCommand* command = FindInternalCommand(line.command);
  if (command == nullptr) {
    WriteOutputLine("Bad command or file name");
    return 1;
  }
  if (!line.inputSource.empty() && RedirectInput(line.inputSource) != 0) {
    WriteOutputLine("File not found");
    return 1;
  }
  if (line.output != OutputRedirection::None &&
      RedirectOutput(line.outputTarget, line.output == OutputRedirection::Append) != 0) {
    WriteOutputLine("File creation error");
    return 1;
  }
  const int exitCode = command->run(line.arguments);
  std::fflush(stdout);
  return exitCode;
}
