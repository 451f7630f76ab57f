// SPDX-License-Identifier: MIT
#include "dosview/description_identity.h"

#include <cstdlib>

#include "dosview/ascii_case.h"

std::string DescriptionIdentityValue(const struct stat& status) {
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
         std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + ":" +
         std::to_string(status.st_mtim.tv_nsec);
}

// The comparison is on the text, so a value written in any other form matches nothing. A directory
// or device is refused even if its numbers agree.
bool HasDescriptionIdentity(const struct stat& status, std::string_view value) {
  return S_ISREG(status.st_mode) && DescriptionIdentityValue(status) == value;
}

bool MayPackFile(std::string_view dosName, const struct stat& opened) {
  // Case is ignored, so file_id.diz is checked as well.
  if (!EqualIgnoringAsciiCase(dosName, DescriptionFileName)) return true;
  const char* value = std::getenv(DescriptionFileVariable);
  // An unset variable lets the file through; a malformed one refuses it.
  return value == nullptr || HasDescriptionIdentity(opened, value);
}
