// SPDX-License-Identifier: MIT
#include "archive/archive.h"

// Cuts after the last backslash or colon, then at the first dot of the rest: C:\A\B.TAR.GZ gives
// C:\A\, B and .TAR.GZ; without a dot, splitExt is left unset.
SplitName SplitFileName(std::string_view name) {
  SplitName parts;
  std::size_t directoryEnd = name.find_last_of("\\:");
  directoryEnd = directoryEnd == std::string_view::npos ? 0 : directoryEnd + 1;
  parts.splitDir = name.substr(0, directoryEnd);
  std::string_view rest = name.substr(directoryEnd);
  std::size_t dot = rest.find('.');
  parts.splitName = rest.substr(0, dot);
  if (dot != std::string_view::npos) parts.splitExt = rest.substr(dot);
  return parts;
}
