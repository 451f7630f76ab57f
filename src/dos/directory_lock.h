#ifndef ZIPLARK_DOS_DIRECTORY_LOCK_H_
#define ZIPLARK_DOS_DIRECTORY_LOCK_H_

// Runs that update archives in one directory take turns: each holds an
// advisory lock (flock) on the directory itself while it reads, rewrites and
// places an archive there, so no lock file is ever made. A run hands the
// lock it holds to the programs it starts as an inherited descriptor, named
// in this environment variable.
constexpr const char* DirectoryLockVariable = "ZIPLARK_DIRECTORY_LOCK";

// Waits for the lock on the open directory: through the inherited descriptor
// when it is one on the same directory (so that a program never waits for
// the run that started it), else through this descriptor, which then holds
// it until it is closed. 0, or the errno of the failed wait (EINTR when a
// signal without SA_RESTART came).
int TakeDirectoryLock(int directoryDescriptor);

#endif  // ZIPLARK_DOS_DIRECTORY_LOCK_H_
