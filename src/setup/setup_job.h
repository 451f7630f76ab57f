// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_SETUP_SETUP_JOB_H_
#define ZIPLARK_SETUP_SETUP_JOB_H_

#include <string_view>

#include "runtime/text.h"

// The first stage: display state, command line, job header and banner,
// description and FILE_ID.DIZ, start time.
void SetupJob();

// ext and dest from the command line's arguments (at least one), and in work
// the text the shown destination is made from; expects dest empty, as
// SetupJob leaves it before the arguments are read.
void TakeArguments(int argumentCount);

// False for a destination the command tails cannot carry for every file:
// one the interpreter would read "<", ">" or "|" in, sending the archiver's
// output or the archive elsewhere, and one so long that the PKZIP tail or
// the archive's name would lose its end with an eight-letter base name.
bool TailsCarryDestination();

// False when the destination as typed names an existing directory and the
// upper-cased dest another one (or none): with case twins on the way (out
// beside OUT) the archives would go elsewhere.
bool IsTheTypedDestination(std::string_view typed);

// True when setup refuses the destination taken from the arguments: one the
// tails cannot carry, or not the typed one.
bool IsRefusedDestination(int argumentCount);

// Upper-cases the ASCII letters of job.work.
void UpperCaseWork();

// The destination as line 4 of the header shows it.
Text<80> ShownDestination(const Text<255>& work);

// The description for an extension; empty when the table has none.
Text<45> DescriptionFor(const Text<3>& ext);

// True when content is one line of the description table ended by carriage
// return and line feed, or the beginning of one (empty included): what an
// earlier run left as FILE_ID.DIZ, whole or cut short by a kill.
bool IsDescriptionFile(std::string_view content);

// The second half of SetupJob: description, FILE_ID.DIZ, start time.
void WriteDescription();

#endif  // ZIPLARK_SETUP_SETUP_JOB_H_
