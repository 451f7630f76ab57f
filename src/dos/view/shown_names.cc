// SPDX-License-Identifier: MIT
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos/view/code_page.h"
#include "dos/view/dos_names.h"
#include "dos/view/dos_names_internal.h"
#include "dos/view/held_names.h"

namespace {

bool (*claimTest)(std::string_view dosName, std::string_view hostName) = nullptr;

}  // namespace

// Round 0 offers each listed entry its DOS name, round n its alias n, up to 256. An unlisted
// entry, or one that finds no free name, keeps an empty name.
ShownNames ChooseShownNames(const std::vector<std::string>& hostNames,
                            const std::vector<bool>& listed, const HeldNames* held,
                            bool withClaims) {
  ShownNames shown{std::vector<std::string>(hostNames.size()),
                   std::vector<bool>(hostNames.size(), false)};
  std::vector<bool> settled(hostNames.size(), false);
  std::unordered_map<std::string, std::size_t> taken;  // by name, its entry
  const auto settle = [&](const std::string& name, std::size_t index) {
    settled[index] = true;
    shown.names[index] = name;
    taken.emplace(name, index);
  };
  // Held names settle before the rounds, so the rounds cannot give them to another entry. When two
  // entries hold the same name, the lower index gets it and the other goes on to the rounds.
  for (std::size_t index = 0; held != nullptr && index < hostNames.size(); ++index) {
    const auto heldName = held->dosNameOf.find(hostNames[index]);
    if (!listed[index] || heldName == held->dosNameOf.end()) continue;
    if (taken.contains(heldName->second)) continue;
    settle(heldName->second, index);
    shown.shared[index] = true;
  }
  const auto someUnnamed = [&] {
    for (std::size_t index = 0; index < hostNames.size(); ++index) {
      if (listed[index] && !settled[index]) return true;
    }
    return false;
  };
  for (int round = 0; round <= LastAlias && (round < 3 || someUnnamed()); ++round) {
    std::unordered_map<std::string, std::size_t> winners;
    for (std::size_t index = 0; index < hostNames.size(); ++index) {
      if (!listed[index] || settled[index]) continue;
      const std::string& hostName = hostNames[index];
      std::string name = round == 0 ? DosNameFor(hostName) : AliasFor(hostName, round);
      if (const auto holder = taken.find(name); holder != taken.end()) {
        shown.shared[index] = true;
        shown.shared[holder->second] = true;
        continue;
      }
      // A claimed name stays out of taken, so an entry the test does not refuse can still win it.
      if (withClaims && claimTest != nullptr && claimTest(name, hostName)) {
        shown.shared[index] = true;
        continue;
      }
      const auto [winner, first] = winners.try_emplace(std::move(name), index);
      if (first) continue;
      shown.shared[index] = true;
      shown.shared[winner->second] = true;
      // The lowest index wins a clash unless, in round 0, a later host name already is the DOS
      // name: with "readme" before "README", the second gets README and the first waits for its
      // alias.
      if (round == 0 && hostName == Utf8FromCodePage437(winner->first)) winner->second = index;
    }
    // Settled only once the round is over, since a name in taken could no longer pass to a later
    // entry.
    for (const auto& [name, index] : winners) settle(name, index);
  }
  return shown;
}

void SetNameClaimTest(bool (*claimed)(std::string_view dosName, std::string_view hostName)) {
  claimTest = claimed;
}
