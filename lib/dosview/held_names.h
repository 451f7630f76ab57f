// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_HELD_NAMES_H_
#define ZIPLARK_DOSVIEW_HELD_NAMES_H_

#include <string>
#include <unordered_map>

// The DOS names a run listed for the entries of one directory that shared a
// name with another entry (case twins, an alias another entry's own name
// took). Each keeps the name it was listed under for the rest of the run, in
// ziplark and in every program it starts, however many of the others are
// deleted meanwhile; the view would otherwise hand a freed name on.
struct HeldNames {
  dev_t device = 0;
  ino_t inode = 0;
  std::unordered_map<std::string, std::string> dosNameOf;   // by host name
  std::unordered_map<std::string, std::string> hostNameOf;  // by DOS name
};

// Holds the names for the directory and hands them to the programs the run
// starts: an unlinked memory file that they inherit, named by the variable
// ZIPLARK_HELD_NAMES. With no names, nothing is held.
void HoldDosNames(int directoryDescriptor,
                  const std::unordered_map<std::string, std::string>& dosNameOf);

// The names held for the open directory, or nullptr. A program started by a
// run reads them once, from what the run handed on.
const HeldNames* HeldNamesFor(int directoryDescriptor);
const HeldNames* HeldNamesFor(const std::string& hostDirectory);

#endif  // ZIPLARK_DOSVIEW_HELD_NAMES_H_
