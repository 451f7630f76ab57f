// SPDX-License-Identifier: MIT
#include "setup/command_line.h"

#include "dosview/code_page.h"

namespace {

// Holds the command tail as one string and cuts it into arguments afresh for each question.
// SetCommandTail or SetCommandTailText must run first, since ArgumentCount and Argument read only
// that string. The help, version and dry-run tests look at the host's argument array instead, so
// they work before a tail is set.
std::string commandTail;

constexpr std::string_view Usage =
    "Usage: ziplark ext [path\\Destination]\n"
    "       ziplark --dry-run ext [path\\Destination]\n"
    "       ziplark --help | --version\n"
    "\n"
    "Packs every file *.ext of the current directory into an archive NAME.ZIP of\n"
    "its own in Destination (the current directory when none is given), with a\n"
    "FILE_ID.DIZ description when ext is a known kind, and deletes each file once\n"
    "its archive has been read back and found to hold it. The command interpreter\n"
    "named by COMSPEC (by default the bundled doscmd) runs ATTRIB and PKZIP.\n"
    "\n"
    "--dry-run, as the first argument, shows no screen and touches no file: one\n"
    "line a file on standard output, its name and DOS name, its archive, the\n"
    "files that go in with it, and what the run would do or refuse.\n"
    "\n"
    "The screens go to the terminal (/dev/tty), not to standard output; without a\n"
    "terminal their text is written to standard output when the run ends.\n"
    "\n"
    "Exit status: 0 every file archived; 1 the usage or setup error screen, or\n"
    "the abort report; 255 Ctrl-C, Ctrl-\\ (SIGQUIT), SIGTERM or SIGHUP; any other\n"
    "number a failure shown as \"Error: N\". A run that fails also gives its\n"
    "cause in words, in one line on standard error, unless that is the terminal\n"
    "the screens are on.\n"
    "\n"
    "See ziplark(1) for the details and the error numbers the reports show.\n";

constexpr std::string_view Version =
    "ziplark " ZIPLARK_VERSION
    "\n"
    "Copyright (C) 2026 The Ziplark developers.\n"
    "License MIT: <https://opensource.org/licenses/MIT>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// The cast matters where char is signed: code page 437 bytes from 80h up would be negative there
// and would count as blanks.
bool IsSeparator(char byte) {
  return static_cast<unsigned char>(byte) <= 0x20;
}

// Calls visit with each argument in turn until it returns false.
template <typename Visit>
void ForEachArgument(Visit visit) {
  std::size_t position = 0;
  while (position < commandTail.size()) {
    while (position < commandTail.size() && IsSeparator(commandTail[position])) ++position;
    std::size_t start = position;
    while (position < commandTail.size() && !IsSeparator(commandTail[position])) ++position;
    // Blanks at the end of the tail leave start equal to position, so no empty argument is
    // visited. The view points into commandTail and is valid only until the tail changes.
    if (position > start && !visit(std::string_view(commandTail).substr(start, position - start))) {
      return;
    }
  }
}

}  // namespace

std::string_view RequestedInformation(int argumentCount, char** arguments) {
  // The count includes the program name, so 2 means exactly one argument.
  if (argumentCount != 2) return {};
  std::string_view only = arguments[1];
  if (only == "--help") return Usage;
  if (only == "--version") return Version;
  return {};
}

bool AsksForDryRun(int argumentCount, char** arguments) {
  return argumentCount >= 2 && std::string_view(arguments[1]) == "--dry-run";
}

void SetCommandTail(int argumentCount, char** arguments) {
  std::string joined;
  // Element 0 is skipped as the program name. For a dry run, main passes the array moved on by
  // one, so --dry-run stands there and is left out.
  for (int i = 1; i < argumentCount; ++i) {
    if (i > 1) joined += ' ';
    // Quoting by the shell is lost here: a single host argument holding a blank is later counted
    // as two.
    joined += arguments[i];
  }
  commandTail = CodePage437FromUtf8(joined);
}

void SetCommandTailText(std::string_view tail) {
  // The text is stored as given, with no conversion to the code page.
  commandTail = tail;
}

int ArgumentCount() {
  int count = 0;
  ForEachArgument([&count](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

Text<255> Argument(int n) {
  Text<255> found;
  int index = 0;
  ForEachArgument([&](std::string_view argument) {
    // For n = 2 the first visit returns true to go on, and the second stores its argument and
    // stops. An n below 1 stops at the first visit with nothing found.
    if (++index < n) return true;
    // An argument longer than 255 bytes is cut to its first 255.
    if (index == n) found = argument;
    return false;
  });
  return found;
}
