// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_FAULT_RACE_GROUPS_H_
#define ZIPLARK_TESTS_FAULT_RACE_GROUPS_H_

#include "fault/fault_groups.h"

// Another program saving one source over and over, by a new file renamed
// over it, while the run goes on: no version the writer saved may be lost.
void WriterSavingByRename(Trial& trial, const TrialSettings& settings, Tally& tally);

// SIGINT, SIGTERM, SIGHUP or SIGQUIT to ziplark while ATTRIB or PKZIP runs
// on read-only sources: the run ends with 255 and every source still there
// has the mode it had.
void SignalsOnReadOnlySources(Trial& trial, const TrialSettings& settings, Tally& tally);

#endif  // ZIPLARK_TESTS_FAULT_RACE_GROUPS_H_
