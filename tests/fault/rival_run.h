// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_FAULT_RIVAL_RUN_H_
#define ZIPLARK_TESTS_FAULT_RIVAL_RUN_H_

#include <sys/types.h>

#include <string>

#include "fault/trial.h"

// A second ziplark on the trial's destination, from a directory of its own,
// whose sources have the base names of the trial's and so go into the same
// archives. It runs in the background while the trial's run goes on; the
// trial's run waits for it as for any descendant.
struct RivalRun {
  Trial trial;  // its directory, sources and arguments
  std::string exitFile;
  std::string outputFile;
};
// Makes its sources beside the trial's listed ones; call after ListSources.
void PrepareRival(Trial& trial, RivalRun& rival);
void StartRival(const RivalRun& rival);
// Once it has ended: exit 0, none of its sources lost, nothing left behind
// in its directory.
void CheckRival(const RivalRun& rival, Tally& tally);

#endif  // ZIPLARK_TESTS_FAULT_RIVAL_RUN_H_
