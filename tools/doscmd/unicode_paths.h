#ifndef ZIPLARK_DOSCMD_UNICODE_PATHS_H_
#define ZIPLARK_DOSCMD_UNICODE_PATHS_H_

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// An entry stored under an alias keeps its host name in an Info-ZIP Unicode
// Path field, which unzip and 7-Zip restore the name from and DOS readers
// skip. libzip writes no such field of a caller's making, so entries carry it
// under this id until the archive is written, and the archive's commit gives
// the fields their real id (RelabelExtraFields).
constexpr std::uint16_t PendingUnicodePathField = 0x4C5A;

// Hands libzip's entry the field under its pending id. False on a failure.
bool AttachUnicodePath(zip_t* zip, zip_uint64_t index, const std::string& data);

// libzip names an entry that has the field after the field's name, and
// drops the field when it writes the entry again; an existing archive's
// entries get their stored names back, and their fields again, before
// anything is written. recordedHostNames gets each entry's recorded host
// name, by libzip's index (empty without a field). False on a failure.
bool RestoreStoredNames(zip_t* zip, int descriptor, std::vector<std::string>& recordedHostNames);

#endif  // ZIPLARK_DOSCMD_UNICODE_PATHS_H_
