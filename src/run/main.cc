// SPDX-License-Identifier: MIT
#include <cstdio>

#include "console/console.h"
#include "dos/dos.h"
#include "run/dry_run.h"
#include "run/run_sequence.h"
#include "setup/command_line.h"

int main(int argc, char** argv) {
  // Asked about rather than run: no screen, no signal handling, no files.
  std::string_view information = RequestedInformation(argc, argv);
  if (!information.empty()) {
    bool written =
        std::fwrite(information.data(), 1, information.size(), stdout) == information.size();
    return written && std::fflush(stdout) == 0 ? 0 : 1;
  }
  if (AsksForDryRun(argc, argv)) {
    SetCommandTail(argc - 1, argv + 1);
    return DryRun();
  }
  StartBreakWatch();
  StartConsole();
  SetCommandTail(argc, argv);
  RunSequence();
}
