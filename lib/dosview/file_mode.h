// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_FILE_MODE_H_
#define ZIPLARK_DOSVIEW_FILE_MODE_H_

#include <sys/stat.h>

#include <string>

// A mode is changed only on the file that the name itself holds: never
// through a symbolic link, whose target may lie anywhere.

// Opens hostPath without following a link at its last step, for its status
// and a later ChangeModeOf; -1 when it cannot be opened.
int OpenForModeChange(const std::string& hostPath, struct stat& status);

// False when the mode of the file open as descriptor could not be set.
bool ChangeModeOf(int descriptor, mode_t mode);

#endif  // ZIPLARK_DOSVIEW_FILE_MODE_H_
