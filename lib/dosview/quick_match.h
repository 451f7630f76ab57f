// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_QUICK_MATCH_H_
#define ZIPLARK_DOSVIEW_QUICK_MATCH_H_

#include <string>
#include <string_view>
#include <vector>

#include "dosview/dos_names.h"
#include "dosview/held_names.h"

// The DOS name the view shows a host entry under when no other entry of its
// directory wants the same name: its held name, else its own DOS name.
std::string ShownDosName(const HeldNames* held, const std::string& hostName);

// The entries of a host directory that a DOS pattern matches, sorted by host
// bytes, found by looking at those alone: the view shows an entry under its
// held name, or under its own DOS name whenever no other entry of the
// directory has that name, so only a clash of names needs the whole listing
// (false then, and when the directory cannot be read). Held names settle the
// clashes a run listed. A name that clashes with one of a plain base has that
// base too, so with such a base only the names that may have it are looked
// at at all.
bool MatchWithoutListing(const std::string& hostDirectory, std::string_view pattern,
                         std::vector<DosEntry>& matches);

#endif  // ZIPLARK_DOSVIEW_QUICK_MATCH_H_
