// SPDX-License-Identifier: MIT
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"
#include "dos/host_file.h"
#include "dosview/ascii_case.h"
#include "dosview/description_identity.h"
#include "dosview/dos_names.h"
#include "dosview/zip_directory.h"
#include "runtime/job_state.h"

namespace {

// The names the destination shows, read once for the scan: most names have
// no archive there yet, and those need no look of their own.
const std::unordered_set<std::string>& DestinationNames() {
  // Filled by the first call and not refreshed, so an archive made later in the run does not show
  // here.
  static std::unordered_set<std::string> names;
  static bool read = false;
  if (read) return names;
  // Set before the listing is tried: a destination that cannot be listed leaves the set empty for
  // good, and IsNameOfAnotherFile then answers false.
  read = true;
  ResolvedPath resolved;
  std::vector<DosEntry> entries;
  if (ResolveDosPath(job.dest.Length() == 0 ? "." : job.dest.View(), resolved) == 0 &&
      ListDosDirectory(resolved.hostPath, entries) == 0) {
    for (const DosEntry& entry : entries) names.insert(entry.dosName);
  }
  return names;
}

// The size and CRC-32 of a file open for reading, read from its start.
bool SizeAndCrcOf(int descriptor, zip_uint64_t& size, std::uint32_t& crc) {
  static unsigned char buffer[1 << 16];
  size = 0;
  crc = 0;
  for (;;) {
    const ssize_t got = read(descriptor, buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) return true;
    // The CRC so far goes back in as the start value, so the chunks add up to the CRC-32 of the
    // whole file.
    crc = static_cast<std::uint32_t>(libdeflate_crc32(crc, buffer, static_cast<std::size_t>(got)));
    size += static_cast<zip_uint64_t>(got);
  }
}

}  // namespace

bool IsNameOfAnotherFile(std::string_view dosName, std::string_view hostName) {
  // SONG.MOD gives SONG; without a dot, find returns npos and substr keeps the whole name.
  const std::string_view base = dosName.substr(0, dosName.find('.'));
  // The set compares case exactly, so the name looked up is upper-cased: song becomes SONG.ZIP.
  if (!DestinationNames().contains(UpperCasedAscii(std::string(base) + ".ZIP"))) return false;
  int descriptor = -1;
  if (OpenHostFile(ArchiveNameFor(base).View(), descriptor) != 0) return false;
  std::vector<std::string> storedNames;
  std::vector<std::string> hostNames;
  const bool read = ReadStoredNames(descriptor, storedNames, &hostNames);
  close(descriptor);
  for (std::size_t index = 0; read && index < storedNames.size() && index < hostNames.size();
       ++index) {
    // An entry with no recorded host name makes no claim. The stored name is matched without
    // regard to case, the host name exactly.
    if (EqualIgnoringAsciiCase(storedNames[index], dosName) && !hostNames[index].empty() &&
        hostNames[index] != hostName) {
      return true;
    }
  }
  return false;
}

bool HoldsAnotherFileOfName(std::string_view archiveName, std::string_view sourceName) {
  if (EqualIgnoringAsciiCase(sourceName, DescriptionFileName)) return false;
  int descriptor = -1;
  if (OpenHostFile(archiveName, descriptor) != 0) return false;
  int error = 0;
  zip_t* archive = zip_fdopen(descriptor, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // zip_fdopen takes over the descriptor only when it succeeds; from then on zip_discard closes
    // it.
    close(descriptor);
    return false;
  }
  // ZIP marks a directory by a trailing slash, so SONG.MOD/ is the directory of that name.
  const std::string directoryName = std::string(sourceName) + "/";
  bool sourceRead = false;
  zip_uint64_t sourceSize = 0;
  std::uint32_t sourceCrc = 0;
  bool other = false;
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < entries && !other; ++index) {
    const char* stored = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    if (stored == nullptr) continue;
    if (EqualIgnoringAsciiCase(stored, directoryName)) {
      other = true;
      continue;
    }
    zip_stat_t entry;
    if (!EqualIgnoringAsciiCase(stored, sourceName) ||
        zip_stat_index(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW, &entry) != 0 ||
        (entry.valid & (ZIP_STAT_SIZE | ZIP_STAT_CRC)) != (ZIP_STAT_SIZE | ZIP_STAT_CRC)) {
      // An entry whose size or CRC-32 libzip cannot tell is passed over, not counted as another
      // file.
      continue;
    }
    // The source is read only once an entry of its name turns up, and its sums serve later entries
    // as well. If it cannot be read, the answer stays false.
    if (!sourceRead) {
      int source = -1;
      if (OpenHostFile(sourceName, source) != 0) break;
      sourceRead = SizeAndCrcOf(source, sourceSize, sourceCrc);
      close(source);
      if (!sourceRead) break;
    }
    // An entry of 100 bytes against a source of 120 settles it and ends the loop; equal size and
    // CRC-32 let the search go on.
    other = entry.size != sourceSize || entry.crc != sourceCrc;
  }
  zip_discard(archive);
  return other;
}
