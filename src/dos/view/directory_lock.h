#ifndef ZIPLARK_DOS_VIEW_DIRECTORY_LOCK_H_
#define ZIPLARK_DOS_VIEW_DIRECTORY_LOCK_H_

#include <string>

// Runs that update archives in one directory take turns: each holds an
// advisory lock (flock) on the directory itself while it reads, rewrites and
// places an archive there, so no lock file is ever made. A run hands the
// lock it holds to the programs it starts as an inherited descriptor, named
// in this environment variable together with the directory's identity.
constexpr const char* DirectoryLockVariable = "ZIPLARK_DIRECTORY_LOCK";

// The variable's value for a run that holds the lock on this descriptor.
std::string DirectoryLockValue(int directoryDescriptor);

// Waits for the lock on the open directory, unless the run that started
// this program holds it on the same directory (a program never waits for
// the run that started it): then the inherited descriptor is used, else
// this one, which holds the lock until it is closed. 0, or the errno of the
// failed wait (EINTR when a signal without SA_RESTART came).
int TakeDirectoryLock(int directoryDescriptor);

#endif  // ZIPLARK_DOS_VIEW_DIRECTORY_LOCK_H_
