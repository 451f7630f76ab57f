// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_FAULT_FAULT_GROUPS_H_
#define ZIPLARK_TESTS_FAULT_FAULT_GROUPS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "fault/trial.h"

// How long ziplark takes here, to start and set up and per file (random
// instants are drawn from these), and how far the 3001-file trial goes.
struct TrialSettings {
  long startupMicros = 20000;
  long perFileMicros = 20000;
  int manyFilesUntil = 0;  // stop it by SIGTERM once this many are done; 0: to the end
};
// Measures the times on this machine.
TrialSettings Calibrate();

struct FaultGroup {
  const char* name;
  void (*run)(Trial& trial, const TrialSettings& settings, Tally& tally);
};
const std::vector<FaultGroup>& FaultGroups();

// One trial of a group (groupTrial: how many of the group came before it),
// in a directory of its own, copied to keepDirectory when it found something.
Tally RunTrial(const FaultGroup& group, std::uint64_t seed, int trialIndex, int groupTrial,
               const TrialSettings& settings, const std::string& keepDirectory);

#endif  // ZIPLARK_TESTS_FAULT_FAULT_GROUPS_H_
