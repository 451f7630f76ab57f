/*
 * Gives the entries of an opened archive the names they have in the file, where libzip shows
 * others, and attaches their Unicode Path fields again. Names read through the descriptor are
 * matched to libzip's entries by index.
 */
#include "doscmd/unicode_paths.h"

#include <vector>

#include "dos/view/zip_directory.h"

bool AttachUnicodePath(zip_t* zip, zip_uint64_t index, const std::string& data) {
  // Empty data means there is no field to attach, which counts as success.
  return data.empty() ||
         zip_file_extra_field_set(zip, index, PendingUnicodePathField, ZIP_EXTRA_FIELD_NEW,
                                  reinterpret_cast<const zip_uint8_t*>(data.data()),
                                  static_cast<zip_uint16_t>(data.size()),
                                  ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
}

bool RestoreStoredNames(zip_t* zip, int descriptor, std::vector<std::string>& recordedHostNames) {
  recordedHostNames.clear();
  if (zip_get_num_entries(zip, 0) == 0) return true;
  std::vector<std::string> storedNames;
  if (!ReadStoredNames(descriptor, storedNames, &recordedHostNames)) return false;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  // The index is the only link between the two lists, so their lengths must agree.
  if (count < 0 || storedNames.size() != static_cast<std::size_t>(count)) return false;
  for (zip_uint64_t index = 0; index < storedNames.size(); ++index) {
    const char* shown = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    if (shown == nullptr) return false;
    const std::string& stored = storedNames[index];
    const std::string& recorded = recordedHostNames[index];
    // Nothing recorded and nothing renamed: the entry stays untouched.
    if (recorded.empty() && stored == shown) continue;
    if (stored != shown && zip_file_rename(zip, index, stored.c_str(), ZIP_FL_ENC_GUESS) != 0) {
      return false;
    }
    if (!AttachUnicodePath(zip, index, UnicodePathData(stored, recorded.empty() ? shown : recorded))) {
      return false;
    }
  }
  return true;
}
