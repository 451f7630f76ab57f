// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_HOST_FILE_H_
#define ZIPLARK_DOS_HOST_FILE_H_

#include <string_view>

// Opens the host file that a DOS name means, read-only, for code that reads
// it with a library of its own. 0 and the descriptor, or a DOS error number.
int OpenHostFile(std::string_view dosName, int& descriptor);

#endif  // ZIPLARK_DOS_HOST_FILE_H_
