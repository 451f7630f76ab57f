#include "doscmd/pkzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "dos/dos_errors.h"
#include "dos/dos_names.h"
#include "doscmd/archive_file.h"
#include "doscmd/archive_update.h"
#include "doscmd/dos_output.h"
#include "doscmd/pkzip_arguments.h"
#include "doscmd/pkzip_exit_codes.h"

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
  WriteOutputLine("Usage: PKZIP [-a|-u|-f] [-ex|-en|-ef|-es|-e0] zipfile [filespec...]");
  return PkzipBadOption;
}

// Where the archive lives on the host, and whether one stands there. A link
// under the archive's name stays a link: its target is what gets replaced.
int LocateArchive(const std::string& dosPath, ArchiveFile& archive) {
  std::string directory;
  std::string name;
  SplitDosPath(dosPath, directory, name);
  ResolvedPath resolved;
  // Under a device's name (NUL.ZIP) DOS would write the archive to the device.
  const int found = IsDeviceName(name) ? DosAccessDenied : ResolveDosPath(dosPath, resolved);
  if (found != 0 && found != DosFileNotFound) {
    WriteOutputLine("Can't create ZIP file: " + dosPath);
    return PkzipArchiveNotWritable;
  }
  std::string hostPath = resolved.hostPath;
  archive.exists = resolved.exists;
  struct stat status;
  if (archive.exists && lstat(hostPath.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    char target[PATH_MAX];
    if (realpath(hostPath.c_str(), target) == nullptr) {
      WriteOutputLine("Can't create ZIP file: " + dosPath);
      return PkzipArchiveNotWritable;
    }
    hostPath = target;
  }
  const std::size_t slash = hostPath.rfind('/');
  archive.directory = slash == std::string::npos ? "."
                      : slash == 0               ? "/"
                                                 : hostPath.substr(0, slash);
  archive.name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);

  const int opened = OpenArchiveFile(archive);
  if (opened != 0 ||
      (faccessat(AT_FDCWD, archive.directory.c_str(), W_OK, AT_EACCESS) != 0 && errno == EROFS)) {
    WriteOutputLine("Can't create ZIP file: " + dosPath);
    return PkzipArchiveNotWritable;
  }
  if (archive.exists && !S_ISREG(archive.existing.st_mode)) {
    WriteOutputLine("Not a ZIP file: " + dosPath);
    return PkzipArchiveNotWritable;
  }
  // DOS keeps a read-only archive as it is, even for root.
  if (archive.exists && (archive.existing.st_mode & S_IWUSR) == 0) {
    WriteOutputLine("ZIP file is read-only: " + dosPath);
    return PkzipArchiveNotWritable;
  }
  return PkzipDone;
}

int ReadExistingEntries(ArchiveFile& archive, const std::string& dosPath,
                        ArchiveDirectory& directory) {
  if (!archive.exists) return PkzipDone;
  switch (ReadArchiveDirectory(archive, directory)) {
    case DirectoryRead::Done:
      return PkzipDone;
    case DirectoryRead::ReadFailed:
      WriteOutputLine("Can't read ZIP file: " + dosPath);
      break;
    case DirectoryRead::NotZip:
      WriteOutputLine("Not a ZIP file: " + dosPath);
      break;
  }
  return PkzipArchiveNotWritable;
}

int UpdateArchive(const PkzipRequest& request, ArchiveFile& archive) {
  if (!archive.exists && request.action == PkzipAction::Freshen) {
    WriteOutputLine("ZIP file not found: " + request.archive);
    return PkzipArchiveNotFound;
  }
  RemoveStaleTemporaries(archive);
  ArchiveUpdate update;
  update.archive = &archive;
  const int opened = ReadExistingEntries(archive, request.archive, update.directory);
  if (opened != PkzipDone) return opened;
  WriteOutputLine((archive.exists ? "Updating ZIP: " : "Creating ZIP: ") + request.archive);

  int result = AddRequestedFiles(request, update);
  if (result == PkzipDone) result = WriteUpdatedArchive(update, request.archive);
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
