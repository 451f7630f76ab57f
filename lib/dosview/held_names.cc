// SPDX-License-Identifier: MIT
#include "dosview/held_names.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "dosview/handed_on_record.h"
#include "dosview/sealed_memory_file.h"

namespace {

// Keeps the DOS names held for one directory in held and hands them on as a record of host name
// and DOS name pairs. HoldDosNames replaces both; the HeldNamesFor lookups first let HoldsAnyNames
// read an inherited record, at most once, and then compare device and inode. The pointers they
// return lead into held, so they are good only until the next HoldDosNames.
constexpr const char* HeldNamesVariable = "ZIPLARK_HELD_NAMES";
constexpr std::string_view Format = "ziplark held names 1";

std::optional<HeldNames> held;
// Set by the first lookup or by HoldDosNames, whichever comes first, so that an inherited record
// never replaces names this run has set.
bool handedOnChecked = false;

// Each host name is followed by its DOS name.
std::optional<HeldNames> ReadHandedOn() {
  std::optional<HandedOnRecord> record = ReadHandedOnRecord(HeldNamesVariable, Format, 0);
  // An odd count would leave a host name without its DOS name.
  if (!record || record->fields.size() % 2 != 0) return std::nullopt;
  HeldNames names;
  names.device = record->device;
  names.inode = record->inode;
  for (std::size_t at = 0; at < record->fields.size(); at += 2) {
    std::string& hostName = record->fields[at];
    std::string& dosName = record->fields[at + 1];
    // This copies both strings and has to come first, since the next line moves them away.
    names.hostNameOf.emplace(dosName, hostName);
    names.dosNameOf.emplace(std::move(hostName), std::move(dosName));
  }
  return names;
}

}  // namespace

void HoldDosNames(int directoryDescriptor,
                  const std::unordered_map<std::string, std::string>& dosNameOf) {
  handedOnChecked = true;
  held.reset();
  // Cleared before the early return below, so that programs started later do not read an older set
  // when nothing is held now.
  unsetenv(HeldNamesVariable);
  struct stat status;
  if (dosNameOf.empty() || fstat(directoryDescriptor, &status) != 0) return;
  HeldNames names;
  names.device = status.st_dev;
  names.inode = status.st_ino;
  names.dosNameOf = dosNameOf;
  for (const auto& [hostName, dosName] : dosNameOf) names.hostNameOf.emplace(dosName, hostName);
  held = std::move(names);

  HandedOnRecord record{held->device, held->inode, {}, {}};
  for (const auto& [hostName, dosName] : held->dosNameOf) {
    record.fields.push_back(hostName);
    record.fields.push_back(dosName);
  }
  HandOnRecord(HeldNamesVariable, "ziplark-held-names", Format, record);
}

namespace {

// Most runs hold no names: then no directory needs a look to tell.
bool HoldsAnyNames() {
  if (!handedOnChecked) {
    handedOnChecked = true;
    held = ReadHandedOn();
  }
  return held.has_value();
}

const HeldNames* HeldNamesOf(int status, const struct stat& directory) {
  // The call's result is tested first, because status says nothing about the directory after a
  // failure. held must have a value here, which both callers make sure of through HoldsAnyNames.
  if (status != 0 || directory.st_dev != held->device || directory.st_ino != held->inode) {
    return nullptr;
  }
  return &*held;
}

}  // namespace

const HeldNames* HeldNamesFor(int directoryDescriptor) {
  if (!HoldsAnyNames()) return nullptr;
  struct stat status {};
  return HeldNamesOf(fstat(directoryDescriptor, &status), status);
}

const HeldNames* HeldNamesFor(const std::string& hostDirectory) {
  if (!HoldsAnyNames()) return nullptr;
  struct stat status {};
  return HeldNamesOf(stat(hostDirectory.empty() ? "." : hostDirectory.c_str(), &status), status);
}
