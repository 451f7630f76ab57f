#include "doscmd/pkzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos/libzip/zip_read_back.h"
#include "dos/view/dos_errors.h"
#include "dos/view/dos_names.h"
#include "doscmd/archive_file.h"
#include "doscmd/archive_layout.h"
#include "doscmd/archive_update.h"
#include "doscmd/dos_output.h"
#include "doscmd/pkzip_arguments.h"
#include "doscmd/pkzip_result.h"
#include "doscmd/unicode_paths.h"

namespace {

PkzipResult BadArguments(PkzipParse parse, const std::string& badWord) {
  switch (parse) {
    case PkzipParse::BadOption:
      return {PkzipEnd::InvalidOption, badWord};
    case PkzipParse::MissingArchive:
      return {PkzipEnd::NoArchiveNamed, ""};
    case PkzipParse::BadArchiveName:
      return {PkzipEnd::InvalidArchiveName, badWord};
    case PkzipParse::Done:
      break;
  }
  return {};
}

// The host directory and name of the archive that dosPath names; false when
// no archive may stand there.
bool ResolveArchivePath(const std::string& dosPath, ArchiveFile& archive) {
  std::string directory;
  std::string name;
  SplitDosPath(dosPath, directory, name);
  ResolvedPath resolved;
  // Under a device's name (NUL.ZIP) DOS would write the archive to the device.
  const int found = IsDeviceName(name) ? DosAccessDenied : ResolveDosPath(dosPath, resolved);
  if (found != 0 && found != DosFileNotFound) return false;
  const std::string& hostPath = resolved.hostPath;
  const std::size_t slash = hostPath.rfind('/');
  archive.directory = slash == std::string::npos ? "."
                      : slash == 0               ? "/"
                                                 : hostPath.substr(0, slash);
  archive.name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  return true;
}

bool OnReadOnlyDisk(const std::string& directory) {
  return faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0 && errno == EROFS;
}

// Why an archive that stands there is not to be written; Done when it may be.
PkzipEnd RefusalOfExisting(const ArchiveFile& archive) {
  if (!archive.exists) return PkzipEnd::Done;
  // Writing through a link would replace the bytes of a file that may be
  // anything, anywhere; replacing the link would undo the user's own link.
  if (S_ISLNK(archive.existing.st_mode)) return PkzipEnd::ArchiveIsLink;
  if (!S_ISREG(archive.existing.st_mode)) return PkzipEnd::NotAZipFile;
  // DOS keeps a read-only archive as it is, even for root.
  if ((archive.existing.st_mode & S_IWUSR) == 0) return PkzipEnd::ArchiveIsReadOnly;
  return PkzipEnd::Done;
}

// Where the archive lives on the host, and whether one stands there.
PkzipResult LocateArchive(const std::string& dosPath, ArchiveFile& archive) {
  if (!ResolveArchivePath(dosPath, archive) || OpenArchiveFile(archive) != 0 ||
      OnReadOnlyDisk(archive.directory)) {
    return {PkzipEnd::CannotCreateArchive, dosPath};
  }
  return {RefusalOfExisting(archive), dosPath};
}

PkzipResult OpenZip(ArchiveFile& archive, const std::string& dosPath, zip_t*& zip) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = CreateArchiveSource(archive, &error);
  zip = source == nullptr
            ? nullptr
            : zip_open_from_source(source, archive.exists ? ZIP_CHECKCONS : ZIP_CREATE, &error);
  const int code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  if (zip != nullptr) return {};
  if (source != nullptr) zip_source_free(source);
  if (code == ZIP_ER_MEMORY) return {PkzipEnd::NotEnoughMemory, ""};
  return {code == ZIP_ER_READ ? PkzipEnd::CannotReadArchive : PkzipEnd::NotAZipFile, dosPath};
}

bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Writes the archive; on a failure libzip has dropped what it wrote.
PkzipResult CloseZip(zip_t* zip, const ArchiveUpdate& update, const ArchiveFile& archive,
                     const std::string& dosPath) {
  if (zip_close(zip) == 0) return {};
  PkzipResult result{PkzipEnd::CannotWriteArchive, dosPath};
  for (const EntrySource& entry : update.entries) {
    if (entry.readErrno != 0) {
      result = {PkzipEnd::CannotReadFile, entry.shownName};
      break;
    }
  }
  if (result.end != PkzipEnd::CannotReadFile) {
    if (IsDiskFull(archive.failedErrno)) {
      result = {PkzipEnd::DiskFull, dosPath};
    } else if (archive.failedErrno == 0 &&
               zip_error_code_zip(zip_get_error(zip)) == ZIP_ER_MEMORY) {
      result = {PkzipEnd::NotEnoughMemory, ""};
    }
  }
  zip_discard(zip);
  return result;
}

PkzipResult UpdateArchive(const PkzipRequest& request, ArchiveFile& archive) {
  if (!archive.exists && request.action == PkzipAction::Freshen) {
    return {PkzipEnd::ArchiveNotFound, request.archive};
  }
  // Readers that find different entries in it would make the new archive
  // from what one of them sees, and the user's archive would read
  // differently afterwards: such an archive is left as it is.
  if (archive.exists && !HasPlainLayout(archive.readDescriptor,
                                        static_cast<std::uint64_t>(archive.existing.st_size))) {
    return {PkzipEnd::NotAZipFile, request.archive};
  }
  zip_t* zip = nullptr;
  const PkzipResult opened = OpenZip(archive, request.archive, zip);
  if (opened.end != PkzipEnd::Done) return opened;
  // An entry that does not read back would be copied into the new archive
  // as it is, so an archive with one is refused and left as it stands.
  ArchiveUpdate update;
  if (!EntriesReadBack(zip) ||
      (archive.exists &&
       !RestoreStoredNames(zip, archive.readDescriptor, update.recordedHostNames))) {
    zip_discard(zip);
    return {PkzipEnd::DamagedArchive, request.archive};
  }
  WriteOutputLine((archive.exists ? "Updating ZIP: " : "Creating ZIP: ") + request.archive);

  update.zip = zip;
  update.archive = &archive;
  PkzipResult result = AddRequestedFiles(request, update);
  if (result.end == PkzipEnd::Done) {
    result = CloseZip(zip, update, archive, request.archive);
  } else {
    zip_discard(zip);
  }
  FinishArchiveUpdate(update);
  return result;
}

}  // namespace

int RunPkzip(const std::vector<std::string>& arguments) {
  PkzipRequest request;
  std::string badWord;
  const PkzipParse parse = ParsePkzipArguments(arguments, request, badWord);
  if (parse != PkzipParse::Done) return ReportPkzipResult(BadArguments(parse, badWord));

  ArchiveFile archive;
  PkzipResult result = LocateArchive(request.archive, archive);
  if (result.end == PkzipEnd::Done) result = UpdateArchive(request, archive);
  CloseArchiveFile(archive);
  return ReportPkzipResult(result);
}
