// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_INTERPRETER_H_
#define ZIPLARK_DOSCMD_INTERPRETER_H_

// The command interpreter: "/C" and one command line, run with its
// redirections; the result is the internal command's exit code, 1 for a
// line that cannot be run.
int RunInterpreter(int argumentCount, char** arguments);

#endif  // ZIPLARK_DOSCMD_INTERPRETER_H_
