// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_BUNDLED_INTERPRETER_H_
#define ZIPLARK_DOS_BUNDLED_INTERPRETER_H_

#include <string>
#include <string_view>

// The path of the interpreter built with ziplark, found from the running
// executable so that an installed tree works under any prefix and after a
// move: its libexec directory's ziplark/doscmd as the install placed it from
// the bin directory (../libexec/ziplark/doscmd by default), then doscmd
// beside it, each only where no other user could have put it, then the path
// it was configured to be installed at.
std::string BundledInterpreter();

// The host path to launch for a program path as the environment gives it:
// cut to a DOS path's 79 characters, except the bundled interpreter's, which
// is the host's own and is never cut.
std::string LaunchPath(std::string_view programPath);

#endif  // ZIPLARK_DOS_BUNDLED_INTERPRETER_H_
