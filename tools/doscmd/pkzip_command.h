// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_PKZIP_COMMAND_H_
#define ZIPLARK_DOSCMD_PKZIP_COMMAND_H_

#include <string>
#include <vector>

// PKZIP [options] zipfile [filespec...] as the interpreter runs it: builds
// or updates the archive and exits with PKZIP's code (pkzip_exit_codes.h).
// The archive under its name is only ever the old one or the complete new
// one, flushed to disk before the exit with 0; an update keeps the old
// one's entries byte for byte, and its owner, permissions and attributes.
int RunPkzipCommand(const std::vector<std::string>& arguments);

#endif  // ZIPLARK_DOSCMD_PKZIP_COMMAND_H_
