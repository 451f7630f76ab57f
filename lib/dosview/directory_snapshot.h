// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_DIRECTORY_SNAPSHOT_H_
#define ZIPLARK_DOSVIEW_DIRECTORY_SNAPSHOT_H_

#include <string>
#include <vector>

// The entry names of the directory a run lists, kept so that neither the run
// nor the programs it starts read the whole directory again for every file.
// The names stand in for a reading only while they are what a reading would
// give: the run watches the directory (inotify) from before its own reading,
// and brings the names up to date from the watch before each look at them
// and before each program it starts; a program takes them only while no
// change is waiting in the watch, the run has taken none since it handed
// them on, and the run still runs: evidence that no program on the way can
// take away or write. A change the names cannot follow ends the snapshot for
// the rest of the run, and the directory is read as before.

// Starts the watch on the open directory, before the run reads it; nothing
// where a watch cannot see every change. Ends any snapshot held before.
void WatchDirectory(int directoryDescriptor);

// The names the run has read from the directory since WatchDirectory.
void TakeDirectorySnapshot(const std::vector<std::string>& names);

// Brings the snapshot up to date and hands it to the programs the run starts
// next: an unlinked memory file they inherit, named by the variable
// ZIPLARK_DIRECTORY_SNAPSHOT, an epoll instance over the watch, which tells
// them whether a change is waiting but lets none of them take it (the watch
// itself stays the run's), and a memory file that the run alone writes,
// which tells them which names are current.
void HandOnDirectorySnapshot();

// The names of the open directory as a reading now would give them, sorted by
// bytes, or nullptr when no current snapshot of it is at hand. A program
// started by a run reads the snapshot once, from what the run handed on.
const std::vector<std::string>* DirectorySnapshotOf(int directoryDescriptor);

#endif  // ZIPLARK_DOSVIEW_DIRECTORY_SNAPSHOT_H_
