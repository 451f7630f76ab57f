// SPDX-License-Identifier: MIT
#include "dos/file_access.h"

#include "dosview/dos_errors.h"

int ResolveFileName(std::string_view dosName, ResolvedPath& resolved) {
  // Cleared first, so a refused name leaves no earlier path behind.
  resolved = ResolvedPath{};
  if (dosName.empty() || HasWildcard(dosName)) return DosFileNotFound;
  return ResolveDosPath(dosName, resolved);
}

bool IsReadOnly(const std::string& hostPath, unsigned mode) {
  std::string_view baseName(hostPath);
  // Without a slash, npos + 1 wraps to 0 and the whole name stays.
  baseName.remove_prefix(baseName.rfind('/') + 1);
  return (DosAttributesOf(baseName, mode) & ReadOnlyAttribute) != 0;
}
