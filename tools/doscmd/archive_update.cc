#include "doscmd/archive_update.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dos_names.h"
#include "doscmd/ascii_case.h"
#include "doscmd/dos_output.h"
#include "doscmd/dos_time.h"
#include "doscmd/entry_data.h"
#include "doscmd/pkzip_exit_codes.h"

namespace {

// Files up to this size are read whole and deflated by libdeflate, as long
// as all data held so far stays within the same bound; the rest is streamed.
constexpr std::uint64_t HeldDataLimit = std::uint64_t{64} << 20;

// The entries of a DOS name that the archive holds, compared ignoring case,
// and the time of the newest.
struct EntriesNamed {
  std::vector<std::size_t> indexes;
  std::uint32_t stamp = 0;
};

EntriesNamed FindEntriesNamed(const ArchiveDirectory& directory, const std::string& dosName) {
  EntriesNamed named;
  for (std::size_t index = 0; index < directory.entries.size(); ++index) {
    const ArchivedEntry& entry = directory.entries[index];
    if (entry.removed || !EqualIgnoringAsciiCase(entry.record.name, dosName)) continue;
    named.indexes.push_back(index);
    const std::uint32_t stamp =
        (static_cast<std::uint32_t>(entry.record.dosDate) << 16) | entry.record.dosTime;
    if (stamp > named.stamp) named.stamp = stamp;
  }
  return named;
}

// An entry it replaces is left out of the new archive rather than given new
// data, so that nothing of the old one (extra fields, flags, encryption,
// compression method) carries over.
void PlaceEntry(ArchiveUpdate& update, EntrySource& entry, const std::string& dosName,
                std::time_t modified, const EntriesNamed& existing,
                const CompressionChoice& choice) {
  for (std::size_t index : existing.indexes) update.directory.entries[index].removed = true;
  const DosDateTime stamp = DosDateTimeOf(modified);
  entry.dosName = dosName;
  entry.dosTime = stamp.time;
  entry.dosDate = stamp.date;
  entry.zlibLevel = entry.streamed && !choice.store ? choice.zlibLevel : 0;
}

std::string PackingReport(const EntrySource& entry, const CompressionChoice& choice) {
  if (entry.streamed) return choice.store ? "Storing" : "Deflating";
  if (entry.method == ZipStored) return "Storing (0%)";
  const std::uint64_t saved = (entry.size - entry.dataLength) * 100 / entry.size;
  return "Deflating (" + std::to_string(saved) + "%)";
}

bool AddedBefore(const ArchiveUpdate& update, const std::string& dosName) {
  for (const EntrySource& entry : update.entries) {
    if (EqualIgnoringAsciiCase(entry.dosName, dosName)) return true;
  }
  return false;
}

bool IsTheArchive(const ArchiveUpdate& update, const struct stat& status) {
  return update.archive->exists && status.st_dev == update.archive->existing.st_dev &&
         status.st_ino == update.archive->existing.st_ino;
}

// Reads the file into a new entry, held or to be streamed; 0 or an exit code.
int PrepareEntry(ArchiveUpdate& update, const FoundFile& file, int descriptor,
                 const struct stat& status, const CompressionChoice& choice) {
  EntrySource& entry = update.entries.emplace_back();
  entry.hostPath = file.hostPath;
  entry.shownName = file.shownName;
  entry.attributes = file.attributes;
  entry.deflateFlags = choice.deflateFlags;
  const auto length = static_cast<std::uint64_t>(status.st_size);
  if (length > HeldDataLimit || update.heldBytes + length > HeldDataLimit) {
    entry.streamed = true;
    entry.size = length;
    return 0;
  }
  if (!choice.store && update.compressor == nullptr) {
    update.compressor = libdeflate_alloc_compressor(choice.libdeflateLevel);
    if (update.compressor == nullptr) return PkzipOutOfMemory;
  }
  const int held =
      HoldEntryData(descriptor, length, choice.store ? nullptr : update.compressor, entry);
  update.heldBytes += entry.dataLength;
  return held;
}

// 0 whether the file went in or was passed over, else an exit code.
int AddFoundFile(const PkzipRequest& request, ArchiveUpdate& update, const FoundFile& file) {
  if ((file.attributes & (HiddenAttribute | SystemAttribute | DirectoryAttribute)) != 0) return 0;
  if (AddedBefore(update, file.dosName)) return 0;
  const EntriesNamed existing = FindEntriesNamed(update.directory, file.dosName);
  if (request.action == PkzipAction::Freshen && existing.indexes.empty()) return 0;
  if (request.action != PkzipAction::Add && !existing.indexes.empty() &&
      DosStampOf(file.modified) <= existing.stamp) {
    return 0;
  }

  const int descriptor = open(file.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (descriptor < 0 || fstat(descriptor, &status) != 0) {
    if (descriptor >= 0) close(descriptor);
    WriteOutputLine("Can't open file: " + file.shownName);
    return PkzipCannotOpenFile;
  }
  if (IsTheArchive(update, status)) {
    close(descriptor);
    return 0;
  }
  const CompressionChoice choice = CompressionChoiceFor(request.compression);
  const int prepared = PrepareEntry(update, file, descriptor, status, choice);
  close(descriptor);
  if (prepared == PkzipCannotOpenFile) WriteOutputLine("Can't read file: " + file.shownName);
  if (prepared != 0) return prepared;

  EntrySource& entry = update.entries.back();
  PlaceEntry(update, entry, file.dosName, status.st_mtime, existing, choice);
  WriteOutputLine((!existing.indexes.empty() ? "  Updating: " : "  Adding: ") + file.dosName +
                  "  " + PackingReport(entry, choice));
  return 0;
}

}  // namespace

int AddRequestedFiles(const PkzipRequest& request, ArchiveUpdate& update) {
  for (const std::string& filespec : request.filespecs) {
    std::vector<FoundFile> files;
    if (FindDosFiles(filespec, update.listings, files) != 0) {
      WriteOutputLine("  No match: " + filespec);
      continue;
    }
    for (const FoundFile& file : files) {
      const int added = AddFoundFile(request, update, file);
      if (added == PkzipOutOfMemory) WriteOutputLine("Not enough memory");
      if (added != 0) return added;
    }
  }
  if (update.entries.empty()) {
    WriteOutputLine("Nothing to do!");
    return PkzipNothingToDo;
  }
  return 0;
}

void FinishArchiveUpdate(ArchiveUpdate& update) {
  libdeflate_free_compressor(update.compressor);
  update.compressor = nullptr;
  update.entries.clear();
}
