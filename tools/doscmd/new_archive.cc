/*
 * Builds a new ZIP in two passes: the found files are first prepared one by one into a Packing,
 * then written in that order to a new file that takes its name last. Small runs and large ones
 * share this path, since an entry either holds its bytes in memory or is streamed from its file
 * during the second pass. OpenNewArchive must have returned 0 before WriteNewArchive runs.
 * CloseNewArchive is due even after a failed open, which can leave the directory open. The first
 * failure ends the run, and its PkzipResult names the file or archive concerned.
 */
#include "doscmd/new_archive.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "dos/view/ascii_case.h"
#include "dos/view/dos_names.h"
#include "dos/view/dos_time.h"
#include "dos/view/zip_directory.h"
#include "doscmd/dos_output.h"
#include "doscmd/entry_data.h"
#include "doscmd/pkzip_exit_codes.h"
#include "doscmd/zip_writer.h"

namespace {

struct PackedEntry {
  EntrySource source;
  std::string dosName;
  DosDateTime stamp;
};

struct Packing {
  // Appending to a deque leaves earlier entries where they are, so the bytes they hold are not
  // moved.
  std::deque<PackedEntry> entries;
  HeldData held;
};

// Compares without regard to case, so with the filespecs A.TXT and *.TXT the file A.TXT goes in
// once, and the first one found wins.
bool AddedBefore(const Packing& packing, const std::string& dosName) {
  for (const PackedEntry& entry : packing.entries) {
    if (EqualIgnoringAsciiCase(entry.dosName, dosName)) return true;
  }
  return false;
}

// Done whether the file went in or was passed over.
PkzipResult AddFoundFile(Packing& packing, const FoundFile& file, const CompressionChoice& choice) {
  if ((file.attributes & (HiddenAttribute | SystemAttribute | DirectoryAttribute)) != 0) return {};
  if (AddedBefore(packing, file.dosName)) return {};
  struct stat status;
  const int descriptor = OpenFoundFile(file, status);
  if (descriptor < 0) return {PkzipEnd::CannotOpenFile, file.shownName};
  // The entry joins the list before it is prepared. One that fails stays there half filled but is
  // never written, as WriteArchive runs only when every file ended in Done.
  PackedEntry& packed = packing.entries.emplace_back();
  packed.dosName = file.dosName;
  packed.stamp = DosDateTimeOf(status.st_mtime);
  const int prepared = PrepareEntry(packing.held, file, descriptor,
                                    static_cast<std::uint64_t>(status.st_size), choice,
                                    packed.source);
  // Closed for streamed entries too, so the number of files is not bounded by open descriptors;
  // WritePackedEntry opens those again by path.
  close(descriptor);
  if (prepared == PkzipCannotOpenFile) return {PkzipEnd::CannotReadFile, file.shownName};
  if (prepared == PkzipOutOfMemory) return {PkzipEnd::NotEnoughMemory, ""};
  WriteOutputLine("  Adding: " + file.dosName + "  " + PackingReport(packed.source));
  return {};
}

ZipEntryHeader HeaderOf(const PackedEntry& packed) {
  const EntrySource& entry = packed.source;
  ZipEntryHeader header;
  header.name = packed.dosName;
  header.method = entry.method;
  header.flags = entry.method == ZIP_CM_DEFLATE ? entry.deflateFlags : 0;
  header.dosTime = packed.stamp.time;
  header.dosDate = packed.stamp.date;
  header.crc = entry.crc;
  header.packedSize = entry.dataLength;
  header.size = entry.size;
  header.attributes = entry.attributes;
  if (!entry.unicodePath.empty()) header.extra = ExtraField(UnicodePathField, entry.unicodePath);
  return header;
}

// Writes one entry; a streamed file is opened again and read to its end.
bool WritePackedEntry(ZipWriter& writer, PackedEntry& packed) {
  ZipEntryHeader header = HeaderOf(packed);
  EntrySource& entry = packed.source;
  if (!entry.streamed) {
    const bool written = WriteEntry(writer, header, entry.data.bytes);
    // Given up right after its only use, whether or not the write succeeded.
    entry.data.Release();
    return written;
  }
  const int file = open(entry.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) {
    // Kept on the entry, so that WriteFailure blames this file and not the archive.
    entry.readErrno = errno;
    return false;
  }
  const bool written = StreamEntry(writer, header, file,
                                   entry.deflatesStream ? entry.streamLevel : 0, entry.readErrno);
  close(file);
  return written;
}

bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Read errors are looked for first: an input that vanished before streaming gives CannotReadFile
// with its name, whatever error holds.
PkzipResult WriteFailure(const Packing& packing, int error, const std::string& dosPath) {
  for (const PackedEntry& packed : packing.entries) {
    if (packed.source.readErrno != 0) return {PkzipEnd::CannotReadFile, packed.source.shownName};
  }
  if (IsDiskFull(error)) return {PkzipEnd::DiskFull, dosPath};
  if (error == ENOMEM) return {PkzipEnd::NotEnoughMemory, ""};
  return {PkzipEnd::CannotWriteArchive, dosPath};
}

PkzipResult WriteArchive(Packing& packing, NewArchiveFile& archive,
                         const std::string& dosPath) {
  ZipWriter writer;
  writer.descriptor = archive.created.descriptor;
  for (PackedEntry& packed : packing.entries) {
    if (!WritePackedEntry(writer, packed))
      return WriteFailure(packing, writer.failedErrno, dosPath);
  }
  if (!FinishZip(writer)) return WriteFailure(packing, writer.failedErrno, dosPath);
  // Reached only once the ZIP is complete, so a failed write never takes the archive's name.
  const int placed = PlaceNewArchive(archive.created, false);
  return placed == 0 ? PkzipResult{} : WriteFailure(packing, placed, dosPath);
}

}  // namespace

int OpenNewArchive(const std::string& hostDirectory, const std::string& name,
                   NewArchiveFile& archive) {
  archive.directoryDescriptor = open(hostDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (archive.directoryDescriptor < 0) return errno;
  // Locked before the name is looked up, so that no other holder of this lock can create the
  // archive between the check and the new file.
  const int locked = TakeArchiveLock(archive.directoryDescriptor);
  if (locked != 0) return locked;
  struct stat status;
  // Links are not followed, so even a dangling one counts as standing there.
  if (fstatat(archive.directoryDescriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0)
    return EEXIST;
  // Only ENOENT proves the name free; after any other error it is unknown.
  if (errno != ENOENT) return errno;
  archive.created.directoryDescriptor = archive.directoryDescriptor;
  archive.created.name = name;
  return CreateNewArchive(archive.created);
}

void CloseNewArchive(NewArchiveFile& archive) {
  // Dropped before the directory closes, because created uses the same descriptor.
  DropNewArchive(archive.created);
  if (archive.directoryDescriptor >= 0) close(archive.directoryDescriptor);
  // Makes a second call skip the close, which could otherwise hit a reused descriptor number.
  archive.directoryDescriptor = -1;
}

PkzipResult WriteNewArchive(const PkzipRequest& request,
                            const std::vector<std::vector<FoundFile>>& found,
                            NewArchiveFile& archive) {
  WriteOutputLine("Creating ZIP: " + request.archive);
  const CompressionChoice choice = CompressionChoiceFor(request.compression);
  Packing packing;
  PkzipResult result;
  for (std::size_t index = 0; index < request.filespecs.size() && result.end == PkzipEnd::Done;
       ++index) {
    // Not a failure by itself: the other filespecs still go in. found needs a list for each
    // filespec, as the index is not checked.
    if (found[index].empty()) WriteOutputLine("  No match: " + request.filespecs[index]);
    for (const FoundFile& file : found[index]) {
      result = AddFoundFile(packing, file, choice);
      if (result.end != PkzipEnd::Done) break;
    }
  }
  // Also the end when files were found but all were hidden, system or directories.
  if (result.end == PkzipEnd::Done && packing.entries.empty()) result = {PkzipEnd::NothingToDo, ""};
  if (result.end == PkzipEnd::Done)
    result = WriteArchive(packing, archive, request.archive);
  // Failures reach this line too; a return before it would leak the compressor that all entries
  // share.
  libdeflate_free_compressor(packing.held.compressor);
  return result;
}
