// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_REDIRECTION_H_
#define ZIPLARK_DOSCMD_REDIRECTION_H_

#include <string>

// Standard output and input moved to a DOS file or device, as the
// interpreter does before it runs a command. NUL (and any other device but
// CON) is /dev/null; CON leaves the handle as it is; anything else is a file
// of the DOS view. Each gives 0, or the DOS error number of the failure.
int RedirectOutput(const std::string& target, bool append);
int RedirectInput(const std::string& source);

#endif  // ZIPLARK_DOSCMD_REDIRECTION_H_
