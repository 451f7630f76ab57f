#include "doscmd/archive_update.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/view/ascii_case.h"
#include "dos/view/dos_names.h"
#include "dos/view/dos_time.h"
#include "doscmd/dos_output.h"
#include "doscmd/entry_data.h"
#include "doscmd/pkzip_exit_codes.h"
#include "doscmd/unicode_paths.h"

namespace {

// The archive's entries of a file's DOS name, compared ignoring case, the
// time of the newest, and whether one records another host name than the
// file's: such an entry holds another file, which shared the DOS name in
// the run that archived it and may exist nowhere else now.
struct ExistingEntry {
  std::vector<zip_uint64_t> indexes;
  std::uint32_t stamp = 0;
  bool ofAnotherFile = false;
};

ExistingEntry FindExistingEntry(const ArchiveUpdate& update, const FoundFile& file) {
  zip_t* zip = update.zip;
  const std::string hostName = file.hostPath.substr(file.hostPath.rfind('/') + 1);
  ExistingEntry existing;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* name = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    if (name == nullptr || !EqualIgnoringAsciiCase(name, file.dosName)) continue;
    existing.indexes.push_back(index);
    if (index < update.recordedHostNames.size() && !update.recordedHostNames[index].empty() &&
        update.recordedHostNames[index] != hostName) {
      existing.ofAnotherFile = true;
    }
    zip_stat_t stat;
    if (zip_stat_index(zip, index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_MTIME) &&
        DosStampOf(stat.mtime) > existing.stamp) {
      existing.stamp = DosStampOf(stat.mtime);
    }
  }
  return existing;
}

int ExitCodeOfZipError(zip_t* zip) {
  return zip_error_code_zip(zip_get_error(zip)) == ZIP_ER_MEMORY ? PkzipOutOfMemory
                                                                 : PkzipArchiveNotWritable;
}

// Hands the entry to libzip. An entry it replaces is deleted rather than
// given new data, so that nothing of the old one (extra fields, flags,
// encryption, compression method) carries over.
int PlaceEntry(ArchiveUpdate& update, EntrySource& entry, const std::string& dosName,
               std::time_t modified, const ExistingEntry& existing,
               const CompressionChoice& choice) {
  zip_t* zip = update.zip;
  for (zip_uint64_t index : existing.indexes) {
    if (zip_delete(zip, index) != 0) return ExitCodeOfZipError(zip);
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = CreateEntrySource(entry, &error);
  zip_error_fini(&error);
  if (source == nullptr) return PkzipOutOfMemory;
  const zip_int64_t added = zip_file_add(zip, dosName.c_str(), source, ZIP_FL_ENC_GUESS);
  if (added < 0) {
    zip_source_free(source);
    return ExitCodeOfZipError(zip);
  }
  const auto index = static_cast<zip_uint64_t>(added);

  // Held data goes in as it is; streamed data is deflated by libzip, unless
  // deflate could not make it smaller.
  const bool deflateStreamed = entry.streamed && entry.deflatesStream;
  const zip_int32_t method = deflateStreamed ? ZIP_CM_DEFLATE : entry.method;
  const DosDateTime stamp = DosDateTimeOf(modified);
  if (zip_set_file_compression(zip, index, method,
                               deflateStreamed ? static_cast<zip_uint32_t>(choice.zlibLevel) : 0) !=
          0 ||
      zip_file_set_dostime(zip, index, stamp.time, stamp.date, 0) != 0 ||
      !AttachUnicodePath(zip, index, entry.unicodePath)) {
    return ExitCodeOfZipError(zip);
  }
  return 0;
}

bool AddedBefore(const ArchiveUpdate& update, const std::string& dosName) {
  for (const std::string& name : update.addedNames) {
    if (EqualIgnoringAsciiCase(name, dosName)) return true;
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
  return PrepareEntry(update.held, file, descriptor, static_cast<std::uint64_t>(status.st_size),
                      choice, update.entries.emplace_back());
}

// What PKZIP says of a failure to put the file in, from its exit code.
PkzipResult AddingFailure(int code, const PkzipRequest& request, const FoundFile& file) {
  if (code == PkzipCannotOpenFile) return {PkzipEnd::CannotReadFile, file.shownName};
  if (code == PkzipOutOfMemory) return {PkzipEnd::NotEnoughMemory, ""};
  return {PkzipEnd::CannotUpdateArchive, request.archive};
}

// Done whether the file went in or was passed over.
PkzipResult AddFoundFile(const PkzipRequest& request, ArchiveUpdate& update,
                         const FoundFile& file) {
  if ((file.attributes & (HiddenAttribute | SystemAttribute | DirectoryAttribute)) != 0) return {};
  if (AddedBefore(update, file.dosName)) return {};
  const ExistingEntry existing = FindExistingEntry(update, file);
  if (request.action == PkzipAction::Freshen && existing.indexes.empty()) return {};
  if (request.action != PkzipAction::Add && !existing.indexes.empty() &&
      DosStampOf(file.modified) <= existing.stamp) {
    return {};
  }
  if (existing.ofAnotherFile) return {PkzipEnd::EntryOfAnotherFile, file.shownName};

  struct stat status;
  const int descriptor = OpenFoundFile(file, status);
  if (descriptor < 0) return {PkzipEnd::CannotOpenFile, file.shownName};
  if (IsTheArchive(update, status)) {
    close(descriptor);
    return {};
  }
  const CompressionChoice choice = CompressionChoiceFor(request.compression);
  const int prepared = PrepareEntry(update, file, descriptor, status, choice);
  close(descriptor);
  if (prepared != 0) return AddingFailure(prepared, request, file);

  EntrySource& entry = update.entries.back();
  const int placed = PlaceEntry(update, entry, file.dosName, status.st_mtime, existing, choice);
  if (placed != 0) return AddingFailure(placed, request, file);
  update.addedNames.push_back(file.dosName);
  WriteOutputLine((!existing.indexes.empty() ? "  Updating: " : "  Adding: ") + file.dosName +
                  "  " + PackingReport(entry));
  return {};
}

}  // namespace

PkzipResult AddRequestedFiles(const PkzipRequest& request, ArchiveUpdate& update) {
  for (const std::string& filespec : request.filespecs) {
    std::vector<FoundFile> files;
    if (FindDosFiles(filespec, update.listings, files) != 0) {
      WriteOutputLine("  No match: " + filespec);
      continue;
    }
    for (const FoundFile& file : files) {
      const PkzipResult added = AddFoundFile(request, update, file);
      if (added.end != PkzipEnd::Done) return added;
    }
  }
  if (update.addedNames.empty()) return {PkzipEnd::NothingToDo, ""};
  return {};
}

void FinishArchiveUpdate(ArchiveUpdate& update) {
  libdeflate_free_compressor(update.held.compressor);
  update.held.compressor = nullptr;
  update.entries.clear();
}
