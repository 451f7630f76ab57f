// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_FILE_ASIDE_H_
#define ZIPLARK_DOS_FILE_ASIDE_H_

#include <sys/stat.h>

#include <functional>
#include <string>

// A file the run removes is first moved to a hidden name of the run's own,
// ".ziplark-PID-N" beside it, atomically and never over another file: from
// then on no other program reaches it by its name, a file that arrives
// under that name meanwhile is not touched, and what was moved can be
// known by identity before the hidden name alone is removed.

// 0 and the hidden name, or a DOS error number. File systems without
// RENAME_NOREPLACE get a plain rename to a name found free, which only
// another process's deliberate use of this process's names could meet.
int MoveAside(const std::string& hostPath, std::string& aside);

// Puts what was moved aside back under its name, again never over a file.
// When a new file has taken the name meanwhile, the one moved aside stays
// under its hidden name: it may be in no archive, and a file a user may
// still want is kept rather than removed.
void PutBack(const std::string& aside, const std::string& hostPath);

// The removal of a file the caller has checked under its name: moved aside,
// what was moved is removed only when it is still that file (isTheFile,
// given its status), else put back. 0 once removed, else a DOS error:
// DosFileNotFound for a file found to be another.
int RemoveMovedAside(const std::string& hostPath,
                     const std::function<bool(const struct stat& moved)>& isTheFile);

#endif  // ZIPLARK_DOS_FILE_ASIDE_H_
