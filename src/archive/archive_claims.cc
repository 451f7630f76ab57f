// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "dos/host_file.h"
#include "dos/view/ascii_case.h"
#include "dos/view/dos_names.h"
#include "dos/view/zip_directory.h"
#include "run/job_state.h"

namespace {

// The names the destination shows, read once for the scan: most names have
// no archive there yet, and those need no look of their own.
const std::unordered_set<std::string>& DestinationNames() {
  static std::unordered_set<std::string> names;
  static bool read = false;
  if (read) return names;
  read = true;
  ResolvedPath resolved;
  std::vector<DosEntry> entries;
  if (ResolveDosPath(job.dest.Length() == 0 ? "." : job.dest.View(), resolved) == 0 &&
      ListDosDirectory(resolved.hostPath, entries) == 0) {
    for (const DosEntry& entry : entries) names.insert(entry.dosName);
  }
  return names;
}

}  // namespace

bool IsNameOfAnotherFile(std::string_view dosName, std::string_view hostName) {
  const std::string_view base = dosName.substr(0, dosName.find('.'));
  if (!DestinationNames().contains(UpperCasedAscii(std::string(base) + ".ZIP"))) return false;
  int descriptor = -1;
  if (OpenHostFile(ArchiveNameFor(base).View(), descriptor) != 0) return false;
  std::vector<std::string> storedNames;
  std::vector<std::string> hostNames;
  const bool read = ReadStoredNames(descriptor, storedNames, &hostNames);
  close(descriptor);
  for (std::size_t index = 0; read && index < storedNames.size() && index < hostNames.size(); ++index) {
    if (EqualIgnoringAsciiCase(storedNames[index], dosName) && !hostNames[index].empty() &&
        hostNames[index] != hostName) {
      return true;
    }
  }
  return false;
}
