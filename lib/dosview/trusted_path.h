// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_TRUSTED_PATH_H_
#define ZIPLARK_DOSVIEW_TRUSTED_PATH_H_

#include <string>
#include <string_view>

// True when the path below directory, and every directory on the way to it,
// belongs to the user or root and is not writable by all: only they may have
// put a program there (in /tmp, anyone's may stand beside ours).
bool IsTrustedBelow(const std::string& directory, std::string_view relative);

#endif  // ZIPLARK_DOSVIEW_TRUSTED_PATH_H_
