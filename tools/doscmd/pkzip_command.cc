#include "doscmd/pkzip_command.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "dos/view/dos_errors.h"
#include "dos/view/dos_names.h"
#include "dos/view/trusted_path.h"
#include "doscmd/file_search.h"
#include "doscmd/new_archive.h"
#include "doscmd/pkzip_arguments.h"
#include "doscmd/pkzip_result.h"
#include "doscmd/zip_writer.h"

extern char** environ;

namespace {

// The updater beside the running interpreter, where no other user could
// have put it; empty when there is none such.
std::string UpdaterPath() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return "";
  std::string directory(self, static_cast<std::size_t>(length));
  directory.erase(directory.rfind('/'));
  return IsTrustedBelow(directory, ArchiveUpdaterName) ? directory + "/" + ArchiveUpdaterName
                                                       : "";
}

// Returns only when the updater cannot be started.
PkzipResult HandOver(const std::vector<std::string>& arguments, const std::string& archive) {
  std::fflush(stdout);
  const std::string program = UpdaterPath();
  std::vector<char*> words{const_cast<char*>(ArchiveUpdaterName)};
  for (const std::string& word : arguments) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  execve(program.c_str(), words.data(), environ);
  return {PkzipEnd::CannotUpdateArchive, archive};
}

// Where a new archive goes: false when something stands under its name, or
// the name cannot take a file.
bool LocateNewArchive(const std::string& dosPath, std::string& hostDirectory,
                      std::string& hostName) {
  std::string directory;
  std::string name;
  SplitDosPath(dosPath, directory, name);
  if (IsDeviceName(name)) return false;
  ResolvedPath resolved;
  if (ResolveDosPath(dosPath, resolved) != DosFileNotFound || resolved.hostPath.empty())
    return false;
  const std::size_t slash = resolved.hostPath.rfind('/');
  hostDirectory = slash == std::string::npos ? "."
                  : slash == 0               ? "/"
                                             : resolved.hostPath.substr(0, slash);
  hostName = slash == std::string::npos ? resolved.hostPath : resolved.hostPath.substr(slash + 1);
  return true;
}

// The files of every filespec, and whether all of them fit in an archive
// of our writer.
bool FindRequestedFiles(const PkzipRequest& request, std::vector<std::vector<FoundFile>>& found) {
  std::vector<DirectoryListing> listings;
  std::uint64_t bound = 0;
  std::size_t count = 0;
  for (const std::string& filespec : request.filespecs) {
    std::vector<FoundFile>& files = found.emplace_back();
    FindDosFiles(filespec, listings, files);
    for (const FoundFile& file : files) bound += EntryBound(file.size);
    count += files.size();
  }
  return bound < ZipWriterLimit && count < 0xFFFF;
}

}  // namespace

int RunPkzipCommand(const std::vector<std::string>& arguments) {
  PkzipRequest request;
  std::string badWord;
  if (ParsePkzipArguments(arguments, request, badWord) != PkzipParse::Done ||
      request.action == PkzipAction::Freshen) {
    return ReportPkzipResult(HandOver(arguments, request.archive));
  }
  std::string hostDirectory;
  std::string hostName;
  if (!LocateNewArchive(request.archive, hostDirectory, hostName))
    return ReportPkzipResult(HandOver(arguments, request.archive));
  NewArchiveFile archive;
  std::vector<std::vector<FoundFile>> found;
  if (OpenNewArchive(hostDirectory, hostName, archive) != 0 ||
      !FindRequestedFiles(request, found)) {
    CloseNewArchive(archive);
    return ReportPkzipResult(HandOver(arguments, request.archive));
  }
  const PkzipResult result = WriteNewArchive(request, found, archive);
  CloseNewArchive(archive);
  return ReportPkzipResult(result);
}
