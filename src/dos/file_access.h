// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_FILE_ACCESS_H_
#define ZIPLARK_DOS_FILE_ACCESS_H_

#include <string>
#include <string_view>

#include "dosview/dos_names.h"

// Resolves the name of a single file: a wildcard or an empty name names no
// file (2, with hostPath left empty); otherwise as ResolveDosPath.
int ResolveFileName(std::string_view dosName, ResolvedPath& resolved);

// Read-only as the DOS view shows it, whoever the process runs as.
bool IsReadOnly(const std::string& hostPath, unsigned mode);

#endif  // ZIPLARK_DOS_FILE_ACCESS_H_
