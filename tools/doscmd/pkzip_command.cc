// SPDX-License-Identifier: MIT
#include "doscmd/pkzip_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "doscmd/archive_target.h"
#include "doscmd/archive_update.h"
#include "doscmd/dos_output.h"
#include "doscmd/existing_archive.h"
#include "doscmd/pkzip_arguments.h"
#include "doscmd/pkzip_result.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"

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
bool ResolveArchivePath(const std::string& dosPath, ArchiveTarget& target) {
  std::string directory;
  std::string name;
  SplitDosPath(dosPath, directory, name);
  ResolvedPath resolved;
  // Under a device's name (NUL.ZIP) DOS would write the archive to the device.
  const int found = IsDeviceName(name) ? DosAccessDenied : ResolveDosPath(dosPath, resolved);
  if (found != 0 && found != DosFileNotFound) return false;
  const std::string& hostPath = resolved.hostPath;
  if (hostPath.empty()) return false;
  const std::size_t slash = hostPath.rfind('/');
  target.directory = slash == std::string::npos ? "."
                     : slash == 0               ? "/"
                                                : hostPath.substr(0, slash);
  target.name = slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
  return true;
}

bool OnReadOnlyDisk(const std::string& directory) {
  return faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0 && errno == EROFS;
}

// Why an archive that stands there is not to be written; Done when it may be.
PkzipEnd RefusalOfExisting(const ArchiveTarget& target) {
  // Writing through a link would replace the bytes of a file that may be
  // anything, anywhere; replacing the link would undo the user's own link.
  if (S_ISLNK(target.existing.st_mode)) return PkzipEnd::ArchiveIsLink;
  if (!S_ISREG(target.existing.st_mode)) return PkzipEnd::NotAZipFile;
  // DOS keeps a read-only archive as it is, even for root.
  if ((target.existing.st_mode & S_IWUSR) == 0) return PkzipEnd::ArchiveIsReadOnly;
  return PkzipEnd::Done;
}

// Opens the archive that stands and reads its entries. Readers that find
// different entries in it would make the new archive from what one of them
// sees, and an entry that does not read back would be copied as it is:
// such an archive is left as it stands.
PkzipEnd OpenExisting(ArchiveTarget& target, ArchiveUpdate& update) {
  const PkzipEnd refused = RefusalOfExisting(target);
  if (refused != PkzipEnd::Done) return refused;
  const int opened = OpenExistingArchive(target);
  if (opened == EACCES) return PkzipEnd::ArchiveIsReadOnly;
  if (opened == EINVAL) return PkzipEnd::NotAZipFile;
  if (opened != 0) return PkzipEnd::CannotReadArchive;
  // Judged again on the file opened: another may have taken the name since.
  const PkzipEnd refusedOpened = RefusalOfExisting(target);
  if (refusedOpened != PkzipEnd::Done) return refusedOpened;
  update.archiveStatus = &target.existing;
  return ReadExistingArchive(target.descriptor, static_cast<std::uint64_t>(target.existing.st_size),
                             update.old);
}

PkzipResult WriteArchive(const PkzipRequest& request, ArchiveTarget& target,
                         ArchiveUpdate& update) {
  const int created = CreateTargetFile(target);
  if (created == EPERM) return {PkzipEnd::CannotKeepAttributes, request.archive};
  if (created != 0) return {PkzipEnd::CannotWriteArchive, request.archive};
  // Another program may have put a file of its own under the name since it
  // was read; that file is not replaced by an update of the one before.
  if (target.exists && !StillStands(target))
    return {PkzipEnd::CannotUpdateArchive, request.archive};
  return WriteUpdatedArchive(request, update, target.created,
                             target.exists ? &target.existing : nullptr);
}

PkzipResult MakeArchive(const PkzipRequest& request, ArchiveTarget& target) {
  if (!ResolveArchivePath(request.archive, target) || OpenArchiveTarget(target) != 0 ||
      OnReadOnlyDisk(target.directory)) {
    return {PkzipEnd::CannotCreateArchive, request.archive};
  }
  if (!target.exists && request.action == PkzipAction::Freshen)
    return {PkzipEnd::ArchiveNotFound, request.archive};
  ArchiveUpdate update;
  if (target.exists) {
    const PkzipEnd opened = OpenExisting(target, update);
    if (opened != PkzipEnd::Done) return {opened, request.archive};
  }
  WriteOutputLine((target.exists ? "Updating ZIP: " : "Creating ZIP: ") + request.archive);
  PkzipResult result = AddRequestedFiles(request, update);
  if (result.end == PkzipEnd::Done) result = WriteArchive(request, target, update);
  FinishArchiveUpdate(update);
  return result;
}

}  // namespace

int RunPkzipCommand(const std::vector<std::string>& arguments) {
  PkzipRequest request;
  std::string badWord;
  const PkzipParse parse = ParsePkzipArguments(arguments, request, badWord);
  if (parse != PkzipParse::Done) return ReportPkzipResult(BadArguments(parse, badWord));
  ArchiveTarget target;
  const PkzipResult result = MakeArchive(request, target);
  CloseArchiveTarget(target);
  return ReportPkzipResult(result);
}
