// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_SETUP_COMMAND_LINE_H_
#define ZIPLARK_SETUP_COMMAND_LINE_H_

#include <string>
#include <string_view>

#include "runtime/text.h"

// The command tail as DOS hands it over: the program's arguments joined by
// single blanks, in code page 437.
void SetCommandTail(int argumentCount, char** arguments);
void SetCommandTailText(std::string_view tail);

// What --help or --version asks for when it is the only argument, to print
// in place of a run; empty for every other command line.
std::string_view RequestedInformation(int argumentCount, char** arguments);

// True when the first argument is --dry-run; the arguments after it are the
// dry run's command line.
bool AsksForDryRun(int argumentCount, char** arguments);

// Arguments are the runs of bytes above 20h; quotation marks mean nothing.
int ArgumentCount();
// Argument n from 1; the empty text when there are fewer.
Text<255> Argument(int n);

#endif  // ZIPLARK_SETUP_COMMAND_LINE_H_
