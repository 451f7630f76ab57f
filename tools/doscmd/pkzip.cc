#include "doscmd/pkzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dos/libzip/zip_read_back.h"
#include "dos/view/dos_errors.h"
#include "dos/view/dos_names.h"
#include "doscmd/archive_file.h"
#include "doscmd/archive_layout.h"
#include "doscmd/archive_update.h"
#include "doscmd/dos_output.h"
#include "doscmd/pkzip_arguments.h"
#include "doscmd/pkzip_exit_codes.h"
#include "doscmd/unicode_paths.h"

namespace {

int ReportBadArguments(PkzipParse parse, const std::string& badWord) {
  switch (parse) {
    case PkzipParse::BadOption:
      WriteOutputLine("Invalid option: " + badWord);
      break;
    case PkzipParse::MissingArchive:
      WriteOutputLine("No ZIP file named");
      break;
    case PkzipParse::BadArchiveName:
      WriteOutputLine("Invalid ZIP file name: " + badWord);
      break;
    case PkzipParse::Done:
      return PkzipDone;
  }
  WriteOutputLine(PkzipUsage());
  return PkzipBadOption;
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

// What PKZIP says of an archive that stands there and is not to be written;
// empty when it may be.
std::string_view RefusalOfExisting(const ArchiveFile& archive) {
  if (!archive.exists) return {};
  // Writing through a link would replace the bytes of a file that may be
  // anything, anywhere; replacing the link would undo the user's own link.
  if (S_ISLNK(archive.existing.st_mode)) return "ZIP file is a link: ";
  if (!S_ISREG(archive.existing.st_mode)) return "Not a ZIP file: ";
  // DOS keeps a read-only archive as it is, even for root.
  if ((archive.existing.st_mode & S_IWUSR) == 0) return "ZIP file is read-only: ";
  return {};
}

// Where the archive lives on the host, and whether one stands there.
int LocateArchive(const std::string& dosPath, ArchiveFile& archive) {
  if (!ResolveArchivePath(dosPath, archive) || OpenArchiveFile(archive) != 0 ||
      OnReadOnlyDisk(archive.directory)) {
    WriteOutputLine("Can't create ZIP file: " + dosPath);
    return PkzipArchiveNotWritable;
  }
  const std::string_view refusal = RefusalOfExisting(archive);
  if (!refusal.empty()) {
    WriteOutputLine(std::string(refusal) + dosPath);
    return PkzipArchiveNotWritable;
  }
  return PkzipDone;
}

int OpenZip(ArchiveFile& archive, const std::string& dosPath, zip_t*& zip) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = CreateArchiveSource(archive, &error);
  zip = source == nullptr
            ? nullptr
            : zip_open_from_source(source, archive.exists ? ZIP_CHECKCONS : ZIP_CREATE, &error);
  const int code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  if (zip != nullptr) return PkzipDone;
  if (source != nullptr) zip_source_free(source);
  if (code == ZIP_ER_MEMORY) {
    WriteOutputLine("Not enough memory");
    return PkzipOutOfMemory;
  }
  WriteOutputLine((code == ZIP_ER_READ ? "Can't read ZIP file: " : "Not a ZIP file: ") + dosPath);
  return PkzipArchiveNotWritable;
}

bool IsDiskFull(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

// Writes the archive; on a failure libzip has dropped what it wrote.
int CloseZip(zip_t* zip, const ArchiveUpdate& update, const ArchiveFile& archive,
             const std::string& dosPath) {
  if (zip_close(zip) == 0) return PkzipDone;
  int code = PkzipArchiveNotWritable;
  for (const EntrySource& entry : update.entries) {
    if (entry.readErrno != 0) {
      WriteOutputLine("Can't read file: " + entry.shownName);
      code = PkzipCannotOpenFile;
      break;
    }
  }
  if (code != PkzipCannotOpenFile) {
    if (IsDiskFull(archive.failedErrno)) {
      WriteOutputLine("Disk full writing ZIP file: " + dosPath);
      code = PkzipDiskFull;
    } else if (archive.failedErrno == 0 &&
               zip_error_code_zip(zip_get_error(zip)) == ZIP_ER_MEMORY) {
      WriteOutputLine("Not enough memory");
      code = PkzipOutOfMemory;
    } else {
      WriteOutputLine("Can't write ZIP file: " + dosPath);
    }
  }
  zip_discard(zip);
  return code;
}

int UpdateArchive(const PkzipRequest& request, ArchiveFile& archive) {
  if (!archive.exists && request.action == PkzipAction::Freshen) {
    WriteOutputLine("ZIP file not found: " + request.archive);
    return PkzipArchiveNotFound;
  }
  // Readers that find different entries in it would make the new archive
  // from what one of them sees, and the user's archive would read
  // differently afterwards: such an archive is left as it is.
  if (archive.exists && !HasPlainLayout(archive.readDescriptor,
                                        static_cast<std::uint64_t>(archive.existing.st_size))) {
    WriteOutputLine("Not a ZIP file: " + request.archive);
    return PkzipArchiveNotWritable;
  }
  zip_t* zip = nullptr;
  const int opened = OpenZip(archive, request.archive, zip);
  if (opened != PkzipDone) return opened;
  // An entry that does not read back would be copied into the new archive
  // as it is, so an archive with one is refused and left as it stands.
  if (!EntriesReadBack(zip) ||
      (archive.exists && !RestoreStoredNames(zip, archive.readDescriptor))) {
    WriteOutputLine("Damaged ZIP file: " + request.archive);
    zip_discard(zip);
    return PkzipArchiveNotWritable;
  }
  WriteOutputLine((archive.exists ? "Updating ZIP: " : "Creating ZIP: ") + request.archive);

  ArchiveUpdate update;
  update.zip = zip;
  update.archive = &archive;
  int result = AddRequestedFiles(request, update);
  if (result == PkzipDone) {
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
  if (parse != PkzipParse::Done) return ReportBadArguments(parse, badWord);

  ArchiveFile archive;
  int result = LocateArchive(request.archive, archive);
  if (result == PkzipDone) result = UpdateArchive(request, archive);
  CloseArchiveFile(archive);
  return result;
}
