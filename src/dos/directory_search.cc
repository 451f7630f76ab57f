// SPDX-License-Identifier: MIT
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"
#include "dosview/dos_time.h"

namespace {

// The snapshot of the last SearchFirst. A record carries the number of the
// search it belongs to and the index of the entry to look at next, so a
// record of an earlier search finds nothing more.
std::vector<DosEntry> listing;
std::string namePattern;
std::uint8_t searchMask = 0;
std::uint32_t searchNumber = 0;

// Kinds of entry listed only when the mask asks for them; read-only and archive bits never keep an
// entry out.
constexpr std::uint8_t SelectedOnly = HiddenAttribute | SystemAttribute | DirectoryAttribute;

// Number and index take the first 8 of the 21 reserved bytes, copied bytewise because the packed
// record promises no alignment.
void StorePosition(SearchRecord& record, std::uint32_t next) {
  std::memcpy(record.reserved, &searchNumber, sizeof searchNumber);
  std::memcpy(record.reserved + sizeof searchNumber, &next, sizeof next);
}

// Fills next even when the record is stale, so next counts only on true.
bool LoadPosition(const SearchRecord& record, std::uint32_t& next) {
  std::uint32_t number;
  std::memcpy(&number, record.reserved, sizeof number);
  std::memcpy(&next, record.reserved + sizeof number, sizeof next);
  return number == searchNumber;
}

void FillRecord(SearchRecord& record, const DosEntry& entry) {
  record.attribute = entry.attributes;
  const DosDateTime stamp = DosDateTimeOf(entry.modified);
  record.time = stamp.time;
  record.date = stamp.date;
  // A size of 4 GiB or more is given as 4294967295 rather than wrapped to a small number.
  record.size = entry.size > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(entry.size);
  std::memset(record.name, 0, sizeof record.name);
  // At most 12 bytes are copied, so the zeroed 13th always ends the name.
  std::memcpy(
      record.name, entry.dosName.data(),
      entry.dosName.size() < sizeof record.name ? entry.dosName.size() : sizeof record.name - 1);
}

int FindFrom(SearchRecord& record, std::uint32_t next) {
  while (next < listing.size()) {
    const DosEntry& entry = listing[next++];
    // With mask 0x10, a hidden directory (0x12) leaves 0x02 and is skipped; a read-only archive
    // file (0x21) leaves 0 and passes.
    if ((entry.attributes & SelectedOnly & ~searchMask) == 0 &&
        MatchesDosPattern(namePattern, entry.dosName)) {
      FillRecord(record, entry);
      // next is already past the match, so SearchNext goes on with the entry after it.
      StorePosition(record, next);
      return 0;
    }
  }
  StorePosition(record, next);
  return DosNoMoreFiles;
}

// The host directory a pattern's directory part names; "." when it has none.
int FindDirectory(const std::string& dosDirectory, std::string& hostDirectory) {
  hostDirectory = ".";
  if (dosDirectory.empty()) return 0;
  ResolvedPath resolved;
  struct stat status;
  if (ResolveDosPath(dosDirectory, resolved) != 0 ||
      stat(resolved.hostPath.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    return DosPathNotFound;
  }
  hostDirectory = resolved.hostPath;
  return 0;
}

}  // namespace

int SearchFirst(std::string_view pattern, std::uint8_t attributeMask, SearchRecord& record) {
  CheckBreak();
  // Raised before anything can fail, so even a failed search makes earlier records stale; their
  // indexes would otherwise point into another listing.
  ++searchNumber;
  listing.clear();
  // After a failure the record belongs to this search and its emptied listing, so SearchNext
  // reports no more files.
  StorePosition(record, 0);
  std::string dosDirectory;
  std::string name;
  SplitDosPath(Text<79>(pattern).View(), dosDirectory, name);
  std::string hostDirectory;
  int error = FindDirectory(dosDirectory, hostDirectory);
  if (error == 0) error = ListAndHoldDosDirectory(hostDirectory, listing);
  if (error != 0) {
    listing.clear();
    return error;
  }
  namePattern = name;
  searchMask = attributeMask;
  return FindFrom(record, 0);
}

int SearchNext(SearchRecord& record) {
  CheckBreak();
  std::uint32_t next;
  if (!LoadPosition(record, next)) return DosNoMoreFiles;
  return FindFrom(record, next);
}
