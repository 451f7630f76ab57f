// SPDX-License-Identifier: MIT
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dosview/code_page.h"
#include "dosview/dos_names.h"
#include "dosview/dos_names_internal.h"
#include "dosview/held_names.h"

namespace {

// Chooses distinct DOS names for the listed host entries and marks those that met a rival for a
// name. ChooseShownNames works on one Choice: held names are settled first, then rounds run in
// which the waiting entries ask for their DOS name or a numbered alias. A name once settled is
// never taken back. claimTest is shared by the whole process and, when set and asked for, can
// refuse names in those rounds.
bool (*claimTest)(std::string_view dosName, std::string_view hostName) = nullptr;

// A choice under way: the names given so far and, by name, the entry that
// holds each.
struct Choice {
  // Both vectors belong to the caller and must outlive the choice; they, shown and settled all go
  // by the same index.
  const std::vector<std::string>& hostNames;
  const std::vector<bool>& listed;
  bool withClaims = false;
  // An entry that is not listed, or that gets no name in any round, keeps an empty name here.
  ShownNames shown;
  std::vector<bool> settled;
  std::unordered_map<std::string, std::size_t> taken;
};

bool IsWaiting(const Choice& choice, std::size_t index) {
  return choice.listed[index] && !choice.settled[index];
}

bool SomeWaiting(const Choice& choice) {
  for (std::size_t index = 0; index < choice.hostNames.size(); ++index) {
    if (IsWaiting(choice, index)) return true;
  }
  return false;
}

void Settle(Choice& choice, const std::string& name, std::size_t index) {
  choice.settled[index] = true;
  choice.shown.names[index] = name;
  choice.taken.emplace(name, index);
}

void SettleHeldNames(Choice& choice, const HeldNames* held) {
  if (held == nullptr) return;
  for (std::size_t index = 0; index < choice.hostNames.size(); ++index) {
    const auto heldName = held->dosNameOf.find(choice.hostNames[index]);
    if (!choice.listed[index] || heldName == held->dosNameOf.end()) continue;
    // Of two entries held under one DOS name the first keeps it, and the other waits for the
    // rounds.
    if (choice.taken.contains(heldName->second)) continue;
    Settle(choice, heldName->second, index);
    // A held name counts as shared even when no rival is left in this listing.
    choice.shown.shared[index] = true;
  }
}

// A name the entry cannot have: taken already, or claimed for another file.
// Both sides of a clash share a name.
bool IsOutOfReach(Choice& choice, const std::string& name, std::size_t index) {
  if (const auto holder = choice.taken.find(name); holder != choice.taken.end()) {
    choice.shown.shared[index] = true;
    choice.shown.shared[holder->second] = true;
    return true;
  }
  if (choice.withClaims && claimTest != nullptr && claimTest(name, choice.hostNames[index])) {
    choice.shown.shared[index] = true;
    return true;
  }
  return false;
}

// Every entry still waiting wants its DOS name (round 0) or its alias of the
// round's number.
void SettleRound(Choice& choice, int round) {
  // The names won in this round reach taken only at its end, so that a better owner found later in
  // the round can still replace the winner.
  std::unordered_map<std::string, std::size_t> winners;
  for (std::size_t index = 0; index < choice.hostNames.size(); ++index) {
    if (!IsWaiting(choice, index)) continue;
    const std::string& hostName = choice.hostNames[index];
    std::string name = round == 0 ? DosNameFor(hostName) : AliasFor(hostName, round);
    if (IsOutOfReach(choice, name, index)) continue;
    const auto [winner, first] = winners.try_emplace(std::move(name), index);
    if (first) continue;
    choice.shown.shared[index] = true;
    choice.shown.shared[winner->second] = true;
    // An entry whose host name is exactly the DOS name wins over an earlier one. If song.txt comes
    // before SONG.TXT, both want SONG.TXT; the second gets it, and song.txt asks for its first
    // alias in round 1.
    if (round == 0 && hostName == Utf8FromCodePage437(winner->first)) winner->second = index;
  }
  for (const auto& [name, index] : winners) Settle(choice, name, index);
}

}  // namespace

ShownNames ChooseShownNames(const std::vector<std::string>& hostNames,
                            const std::vector<bool>& listed, const HeldNames* held,
                            bool withClaims) {
  Choice choice{
      hostNames,
      listed,
      withClaims,
      {std::vector<std::string>(hostNames.size()), std::vector<bool>(hostNames.size(), false)},
      std::vector<bool>(hostNames.size(), false),
      {}};
  SettleHeldNames(choice, held);
  // Before round 3 the scan for waiting entries is skipped, as a round with none waiting changes
  // nothing. After LastAlias an entry still waiting goes without a name.
  for (int round = 0; round <= LastAlias && (round < 3 || SomeWaiting(choice)); ++round) {
    SettleRound(choice, round);
  }
  return std::move(choice.shown);
}

void SetNameClaimTest(bool (*claimed)(std::string_view dosName, std::string_view hostName)) {
  claimTest = claimed;
}
