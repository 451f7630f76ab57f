// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_SUPPORT_HELD_RUN_H_
#define ZIPLARK_TESTS_SUPPORT_HELD_RUN_H_

#include <functional>
#include <string>
#include <vector>

#include "support/run_binary.h"

// Where a run is held back: at the entry of a system call of the program
// itself (not of the children it starts) that names path.
struct SyscallHold {
  enum class Kind {
    Removal,  // the first unlink or rename whose source is path
    Reading,  // the occurrence-th open of path for reading (not a path-only open)
    Placing,  // the first rename whose target is path
  } kind = Kind::Removal;
  std::string path;
  int occurrence = 1;
};

// Runs the program as RunProgramForTest does, traced; when it reaches the
// hold, it waits there while action runs in a process of its own, until that
// process has ended or sleeps in an open (another program's open can wait
// on the held run). held tells whether the hold was reached.
RunResult RunHeldAtSyscall(const std::string& program, const std::vector<std::string>& arguments,
                           const RunOptions& options, const SyscallHold& hold,
                           const std::function<void()>& action, bool& held);

#endif  // ZIPLARK_TESTS_SUPPORT_HELD_RUN_H_
