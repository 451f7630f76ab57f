// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_DIRECTORY_LOCK_H_
#define ZIPLARK_DOSVIEW_DIRECTORY_LOCK_H_

#include <string>

// Runs that update archives in one directory take turns: each holds an
// advisory lock (flock) on the directory itself while it reads, rewrites and
// places an archive there, so no lock file is ever made. A run hands the
// lock it holds to the programs it starts as an inherited descriptor, named
// in this environment variable together with the directory's identity.
constexpr const char* DirectoryLockVariable = "ZIPLARK_DIRECTORY_LOCK";

// The variable's value for a run that holds the lock on this descriptor.
std::string DirectoryLockValue(int directoryDescriptor);

// What this program inherited of the lock on the open directory. Held: the
// variable names a descriptor of it whose own open file description holds
// the lock, as a flock lock belongs to the description, not to a process;
// the run that started this program holds it, and waits for it to end.
// Lost: the variable names the directory, but the descriptor is gone (an
// interpreter in between closed it) or never was. None: anything else, a
// descriptor of the directory that holds nothing among it.
enum class InheritedLock { None, Held, Lost };
InheritedLock InheritedLockOn(int directoryDescriptor);

// Waits for the lock on the open directory, unless this program inherited
// it (a program never waits for the run that started it): then it works
// under that one, else this descriptor holds the lock until it is closed.
// 0, or the errno of the failed wait (EINTR when a signal without
// SA_RESTART came); EBADF when the lock was Lost, since waiting might wait
// for the very run that waits for this program.
int TakeDirectoryLock(int directoryDescriptor);

#endif  // ZIPLARK_DOSVIEW_DIRECTORY_LOCK_H_
