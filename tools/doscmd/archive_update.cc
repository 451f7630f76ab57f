// SPDX-License-Identifier: MIT
#include "doscmd/archive_update.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>

#include "doscmd/dos_output.h"
#include "doscmd/file_search.h"
#include "doscmd/pkzip_exit_codes.h"
#include "doscmd/zip_writer.h"
#include "dosview/ascii_case.h"
#include "dosview/code_page.h"
#include "dosview/dos_names.h"
#include "dosview/zip_directory.h"

namespace {

// Builds the next state of an archive in two passes over a shared ArchiveUpdate. AddRequestedFiles
// comes first: it indexes the old entries by name, checks and prepares each found file, and marks
// in `replaced` the old entries that make way. WriteUpdatedArchive then copies the unmarked
// entries, writes the new ones and puts the result in place, so a failure before that last step
// leaves the standing archive untouched. Large files may be streamed, which means they are read
// and checked during the second pass. FinishArchiveUpdate releases what either pass left open.
constexpr std::string_view DescriptionName = "FILE_ID.DIZ";

bool IsDirectoryEntry(const StoredEntry& entry) {
  return !entry.name.empty() && entry.name.back() == '/';
}

// The old entries under the file's DOS name, ignoring case, directories
// of that name among them.
std::vector<std::size_t> EntriesNamed(const ArchiveUpdate& update, const std::string& dosName) {
  std::vector<std::size_t> found;
  const auto [first, last] = update.oldByName.equal_range(UpperCasedAscii(dosName));
  for (auto named = first; named != last; ++named) found.push_back(named->second);
  // The multimap gives equal names in no set order; sorting makes front() the earliest in the old
  // directory.
  std::sort(found.begin(), found.end());
  return found;
}

// An entry holds another file than the one of that host name when it
// records another host name, or records none and its own name is not the
// host name but for ASCII case (what a run records no field for).
bool HoldsAnotherFile(const StoredEntry& entry, const std::string& hostName) {
  // A recorded name must match exactly, case included: "Readme.txt" is not "readme.txt". Without
  // one, README.TXT still stands for "readme.txt".
  if (!entry.recordedHostName.empty()) return entry.recordedHostName != hostName;
  return !EqualIgnoringAsciiCase(hostName, Utf8FromCodePage437(entry.name));
}

bool IsTheArchive(const ArchiveUpdate& update, const struct stat& status) {
  // Device and inode are compared, not names, so a hard link to the archive is recognised too.
  return update.archiveStatus != nullptr && status.st_dev == update.archiveStatus->st_dev &&
         status.st_ino == update.archiveStatus->st_ino;
}

std::uint32_t NewestStamp(const ArchiveUpdate& update, const std::vector<std::size_t>& indexes) {
  // Stays 0 when there are no indexes, so callers test for an empty list before comparing.
  std::uint32_t newest = 0;
  for (std::size_t index : indexes) newest = std::max(newest, update.old.entries[index].dosStamp);
  return newest;
}

// MayReplace and AddFoundFile both ask this, so a file compared up front is also the one given a
// sameAs to be checked again later.
bool MustHoldTheSameBytes(const PkzipRequest& request, const FoundFile& file) {
  return request.action == PkzipAction::Add &&
         !EqualIgnoringAsciiCase(file.dosName, DescriptionName);
}

// Whether the entries of the file's name may make way for it; the file is
// open, at its start.
bool MayReplace(const PkzipRequest& request, const ArchiveUpdate& update,
                const std::vector<std::size_t>& indexes, const FoundFile& file, int descriptor) {
  const bool description = EqualIgnoringAsciiCase(file.dosName, DescriptionName);
  // With no slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole path.
  const std::string hostName = file.hostPath.substr(file.hostPath.rfind('/') + 1);
  for (std::size_t index : indexes) {
    const StoredEntry& entry = update.old.entries[index];
    // Tested before the description exemption, so a directory does not make way even for
    // FILE_ID.DIZ.
    if (IsDirectoryEntry(entry)) return false;
    if (description) continue;
    if (HoldsAnotherFile(entry, hostName)) return false;
    if (MustHoldTheSameBytes(request, file) && !EntryHoldsFile(update.old, entry, descriptor))
      return false;
  }
  return true;
}

// A file changed in place since it was compared no longer holds the bytes.
bool StillTheSame(const PackedEntry& packed, std::uint64_t size, std::uint32_t crc) {
  return packed.sameAs == nullptr || (packed.sameAs->size == size && packed.sameAs->crc == crc);
}

// Done whether the file went in or was passed over.
PkzipResult AddFoundFile(const PkzipRequest& request, ArchiveUpdate& update, const FoundFile& file,
                         const CompressionChoice& choice) {
  if ((file.attributes & (HiddenAttribute | SystemAttribute | DirectoryAttribute)) != 0) return {};
  // The first file to go in under a DOS name wins, so a file matched by two filespecs is added
  // once.
  if (update.addedNames.count(UpperCasedAscii(file.dosName)) != 0) return {};
  const std::vector<std::size_t> existing = EntriesNamed(update, file.dosName);
  if (request.action == PkzipAction::Freshen && existing.empty()) return {};
  // An equal stamp counts as not newer. With duplicate entries, the file must be newer than the
  // newest of them.
  if (request.action != PkzipAction::Add && !existing.empty() &&
      DosStampOf(file.modified) <= NewestStamp(update, existing)) {
    return {};
  }
  struct stat status;
  const int descriptor = OpenFoundFile(file, status);
  if (descriptor < 0) return {PkzipEnd::CannotOpenFile, file.shownName};
  if (IsTheArchive(update, status)) {
    close(descriptor);
    return {};
  }
  if (!MayReplace(request, update, existing, file, descriptor)) {
    close(descriptor);
    return {PkzipEnd::EntryOfAnotherFile, file.shownName};
  }
  // Added before it is prepared, so FinishArchiveUpdate can find it after a failure. A deque keeps
  // this reference valid as more entries are appended.
  PackedEntry& packed = update.added.emplace_back();
  packed.dosName = file.dosName;
  packed.source.device = status.st_dev;
  packed.source.inode = status.st_ino;
  packed.stamp = DosDateTimeOf(status.st_mtime);
  const int prepared =
      PrepareEntry(update.held, file, descriptor, static_cast<std::uint64_t>(status.st_size),
                   choice, packed.source);
  // A streamed file that replaces something stays open, so the bytes written later come from the
  // very file checked here, whatever its name leads to by then. Other streamed files are closed
  // and opened again by path when written.
  if (prepared == 0 && packed.source.streamed && !existing.empty()) {
    packed.source.descriptor = descriptor;
  } else {
    close(descriptor);
  }
  if (prepared == PkzipCannotOpenFile) return {PkzipEnd::CannotReadFile, file.shownName};
  if (prepared == PkzipOutOfMemory) return {PkzipEnd::NotEnoughMemory, ""};
  // One entry can stand for all duplicates, since MayReplace compared each with this file. The
  // pointer leads into old.entries, which must not change while the update is in use.
  if (!existing.empty() && MustHoldTheSameBytes(request, file))
    packed.sameAs = &update.old.entries[existing.front()];
  // Catches a change between the comparison and the reading. A streamed file has no final CRC yet;
  // WritePackedEntry makes this check for it.
  if (!packed.source.streamed && !StillTheSame(packed, packed.source.size, packed.source.crc))
    return {PkzipEnd::EntryOfAnotherFile, file.shownName};
  // Marked only once nothing can fail any more. All duplicates go, so A.TXT and a.txt both give
  // way to one new entry.
  for (std::size_t index : existing) update.replaced[index] = true;
  update.addedNames.insert(UpperCasedAscii(file.dosName));
  WriteOutputLine((existing.empty() ? "  Adding: " : "  Updating: ") + file.dosName + "  " +
                  PackingReport(packed.source));
  return {};
}

ZipEntryHeader HeaderOf(const PackedEntry& packed) {
  const EntrySource& entry = packed.source;
  ZipEntryHeader header;
  header.name = packed.dosName;
  header.method = entry.method;
  header.flags = entry.method == DeflateMethod ? entry.deflateFlags : 0;
  header.dosTime = packed.stamp.time;
  header.dosDate = packed.stamp.date;
  header.crc = entry.crc;
  header.packedSize = entry.dataLength;
  header.size = entry.size;
  header.attributes = entry.attributes;
  if (!entry.unicodePath.empty()) header.extra = ExtraField(UnicodePathField, entry.unicodePath);
  return header;
}

// Not blocking, should a FIFO have taken the name since the file was
// checked; whatever stands there goes in only if it is that file.
int OpenStreamedAgain(const EntrySource& entry) {
  const int file = open(entry.hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return -1;
  struct stat status;
  if (fstat(file, &status) == 0 && status.st_dev == entry.device && status.st_ino == entry.inode)
    return file;
  close(file);
  // Set after close, which may change errno. The caller stores it as readErrno, so the run reports
  // a file it could not read.
  errno = EBUSY;
  return -1;
}

// Writes one entry; a streamed file is opened again and read to its end.
bool WritePackedEntry(ZipWriter& writer, PackedEntry& packed) {
  ZipEntryHeader header = HeaderOf(packed);
  EntrySource& entry = packed.source;
  if (!entry.streamed) {
    const bool written = WriteEntry(writer, header, entry.data.bytes);
    entry.data.Release();
    return written;
  }
  const int file = entry.descriptor >= 0 ? entry.descriptor : OpenStreamedAgain(entry);
  // The descriptor now belongs to this function; clearing it keeps FinishArchiveUpdate from
  // closing it a second time.
  entry.descriptor = -1;
  // A descriptor kept from the first pass has already been read from, so it must be wound back.
  if (file < 0 || lseek(file, 0, SEEK_SET) != 0) {
    entry.readErrno = errno;
    if (file >= 0) close(file);
    return false;
  }
  bool written = StreamEntry(writer, header, file, entry.deflatesStream ? entry.streamLevel : 0,
                             entry.readErrno);
  close(file);
  // The size and CRC are known only after the data is written, so a mismatch comes too late to
  // skip the entry. Returning false ends the run before the new file is placed.
  if (written && !StillTheSame(packed, header.size, header.crc)) {
    entry.readErrno = EBUSY;
    written = false;
  }
  return written;
}

// Copies the kept entries in the order they lie in, each run of them that
// lie in a row at once, then gives them their central records in the
// order the old directory had.
bool CopyKeptEntries(ZipWriter& writer, const ArchiveUpdate& update) {
  const std::vector<StoredEntry>& entries = update.old.entries;
  std::vector<std::size_t> inFileOrder(entries.size());
  std::iota(inFileOrder.begin(), inFileOrder.end(), std::size_t{0});
  std::sort(inFileOrder.begin(), inFileOrder.end(), [&](std::size_t left, std::size_t right) {
    return entries[left].kept.offset < entries[right].kept.offset;
  });
  std::vector<std::uint64_t> movedTo(entries.size());
  std::uint64_t runStart = 0;
  std::uint64_t runLength = 0;
  for (std::size_t index : inFileOrder) {
    if (update.replaced[index]) continue;
    const KeptEntry& kept = entries[index].kept;
    // A gap, such as a replaced entry, ends the run. Take A at 0 (100 bytes), B at 100 (50) and C
    // at 150 (70), with B replaced: at C, 0 + 100 is not 150, so A's 100 bytes are copied and a
    // new run starts at 150.
    if (runStart + runLength != kept.offset) {
      if (runLength != 0 && !CopyBytes(writer, update.old.descriptor, runStart, runLength))
        return false;
      runStart = kept.offset;
      runLength = 0;
    }
    // The pending run is not written yet, so its length is added to the writer's offset. In that
    // example, with the writer starting at 0, A moves to 0 and C to 100.
    movedTo[index] = writer.offset + runLength;
    runLength += kept.length;
  }
  if (runLength != 0 && !CopyBytes(writer, update.old.descriptor, runStart, runLength))
    return false;
  for (std::size_t index = 0; index < entries.size(); ++index) {
    if (!update.replaced[index]) AddKeptRecord(writer, entries[index].kept, movedTo[index]);
  }
  return true;
}

bool IsDiskFull(int error) {
  // A used-up quota or file size limit is reported as a full disk.
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

PkzipResult WriteFailure(const ArchiveUpdate& update, int error, const std::string& dosPath) {
  // Read errors are looked for first, because a failed read also ends the writing and the error
  // passed in may not tell of it.
  for (const PackedEntry& packed : update.added) {
    if (packed.source.readErrno != 0) return {PkzipEnd::CannotReadFile, packed.source.shownName};
  }
  if (IsDiskFull(error)) return {PkzipEnd::DiskFull, dosPath};
  if (error == ENOMEM) return {PkzipEnd::NotEnoughMemory, ""};
  return {PkzipEnd::CannotWriteArchive, dosPath};
}

}  // namespace

PkzipResult AddRequestedFiles(const PkzipRequest& request, ArchiveUpdate& update) {
  update.replaced.assign(update.old.entries.size(), false);
  for (std::size_t index = 0; index < update.old.entries.size(); ++index) {
    std::string name = update.old.entries[index].name;
    // "DOCS/" is indexed as "DOCS", so that a file named DOCS finds the directory and is refused.
    if (IsDirectoryEntry(update.old.entries[index])) name.pop_back();
    update.oldByName.emplace(UpperCasedAscii(name), index);
  }
  const CompressionChoice choice = CompressionChoiceFor(request.compression);
  std::vector<DirectoryListing> listings;
  for (const std::string& filespec : request.filespecs) {
    std::vector<FoundFile> files;
    if (FindDosFiles(filespec, listings, files) != 0) {
      WriteOutputLine("  No match: " + filespec);
      continue;
    }
    for (const FoundFile& file : files) {
      PkzipResult added = AddFoundFile(request, update, file, choice);
      // The first failure ends the search; files already prepared stay in the update until
      // FinishArchiveUpdate.
      if (added.end != PkzipEnd::Done) return added;
    }
  }
  if (update.added.empty()) return {PkzipEnd::NothingToDo, ""};
  return {};
}

PkzipResult WriteUpdatedArchive(const PkzipRequest& request, ArchiveUpdate& update,
                                NewArchive& created, const struct stat* replaced) {
  ZipWriter writer;
  writer.descriptor = created.descriptor;
  writer.comment = update.old.comment;
  if (!CopyKeptEntries(writer, update))
    return WriteFailure(update, writer.failedErrno, request.archive);
  for (PackedEntry& packed : update.added) {
    if (!WritePackedEntry(writer, packed))
      return WriteFailure(update, writer.failedErrno, request.archive);
  }
  if (!FinishZip(writer)) return WriteFailure(update, writer.failedErrno, request.archive);
  const int placed = PlaceNewArchive(created, replaced);
  // Another file has taken the replaced one's place. For a new archive, EEXIST falls through to
  // WriteFailure instead.
  if (placed == EEXIST && replaced != nullptr)
    return {PkzipEnd::CannotUpdateArchive, request.archive};
  return placed == 0 ? PkzipResult{} : WriteFailure(update, placed, request.archive);
}

void FinishArchiveUpdate(ArchiveUpdate& update) {
  for (PackedEntry& packed : update.added) {
    // Still open here are streamed files whose turn to be written never came.
    if (packed.source.descriptor >= 0) close(packed.source.descriptor);
  }
  // libdeflate accepts null here, so this also works when no compressor was made or on a second
  // call.
  libdeflate_free_compressor(update.held.compressor);
  update.held.compressor = nullptr;
  update.added.clear();
}
