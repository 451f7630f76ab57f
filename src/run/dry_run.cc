// SPDX-License-Identifier: MIT
#include "run/dry_run.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "dos/run_outlook.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"
#include "filelist/file_list.h"
#include "runtime/job_state.h"
#include "setup/command_line.h"
#include "setup/setup_job.h"

namespace {

// A host name as a shell would take it back: bare when nothing in it is
// special, else in single quotes, or as $'...' when a control byte would
// break the line.
std::string Quoted(std::string_view name) {
  constexpr std::string_view Plain = "%+,-./:=@_~";
  // An empty name starts as not plain, so it comes out as '' and not as nothing at all.
  bool plain = !name.empty();
  bool control = false;
  for (unsigned char byte : name) {
    // Bytes from 80h up count as ordinary, so a name with UTF-8 letters can stay bare.
    bool ordinary = byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                    (byte >= 'a' && byte <= 'z') ||
                    Plain.find(static_cast<char>(byte)) != std::string_view::npos;
    plain &= ordinary;
    control |= byte < 0x20 || byte == 0x7f;
  }
  if (plain) return std::string(name);
  // One control byte switches the whole name to the $'...' form, where the backslash becomes
  // special and must be escaped as well.
  std::string quoted = control ? "$'" : "'";
  for (unsigned char byte : name) {
    if (!control) {
      // Single quotes allow no escape inside them, so a quote closes the string, adds an escaped
      // quote and opens it again: it's becomes 'it'\''s'.
      quoted += byte == '\'' ? std::string("'\\''") : std::string(1, static_cast<char>(byte));
    } else if (byte < 0x20 || byte == 0x7f || byte == '\'' || byte == '\\') {
      char escaped[8];
      // Three octal digits are written each time, so a digit that follows in the name is not read
      // as part of the escape: a tab before 1 gives \0111.
      std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(byte);
    }
  }
  return quoted + "'";
}

// A path without a slash is already a bare name and comes back whole.
std::string HostNameOf(const std::string& hostPath) {
  std::size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? hostPath : hostPath.substr(slash + 1);
}

// Why the run would stop at its first file whatever the file: a
// destination PKZIP cannot write to.
std::string DestinationRefusal() {
  std::string shown =
      job.dest.Empty() ? "the current directory" : Quoted(HostPathFor(job.dest.View()));
  // An empty result means no refusal. An access error has its own wording, and every other error
  // is reported as a missing directory.
  switch (DirectoryError(job.dest.View())) {
    case 0:
      return "";
    case DosAccessDenied:
      return "refused: " + shown + " cannot be written to (PKZIP 15)";
    default:
      return "refused: no directory " + shown + " (PKZIP 15)";
  }
}

// Matches on the DOS name, not the host name, and keeps the order of files.
std::vector<OutlookFile> FilesMatching(const std::vector<OutlookFile>& files,
                                       std::string_view pattern) {
  std::vector<OutlookFile> matching;
  for (const OutlookFile& file : files) {
    if (MatchesDosPattern(pattern, file.dosName)) matching.push_back(file);
  }
  return matching;
}

// The files PKZIP's NAME.* takes in beside the source.
std::vector<OutlookFile> CompanionsOf(const std::vector<OutlookFile>& files,
                                      const std::string& sourceHostName, const SplitName& parts) {
  std::string pattern(parts.splitName.View());
  pattern += ".*";
  std::vector<OutlookFile> companions;
  for (OutlookFile& file : FilesMatching(files, pattern)) {
    // The source matches its own NAME.* pattern, so it is taken out here by host name.
    if (file.hostName != sourceHostName) companions.push_back(std::move(file));
  }
  return companions;
}

// Builds the part of the line between archive and verdict: the first name is led by " with ",
// later ones by a blank, as in " with A.TXT FILE_ID.DIZ". Without names the text is empty.
std::string Companions(const std::vector<OutlookFile>& files,
                       const std::vector<OutlookFile>& companions) {
  std::vector<std::string> names;
  names.reserve(companions.size() + 1);
  for (const OutlookFile& file : companions) names.push_back(Quoted(file.hostName));
  // PKZIP's command names FILE_ID.DIZ whether or not the run wrote one.
  if (!job.desc.Empty()) {
    std::string description("FILE_ID.DIZ (");
    description.append(job.desc.View());
    names.push_back(description.append(")"));
  } else {
    // Without a description of its own, the run can only take in a FILE_ID.DIZ that is already in
    // the directory, so the listing decides whether one is shown.
    for (const OutlookFile& file : FilesMatching(files, "FILE_ID.DIZ"))
      names.push_back(Quoted(file.hostName));
  }
  std::string shown;
  for (const std::string& name : names) shown.append(shown.empty() ? " with " : " ").append(name);
  return shown;
}

// The source and its companions go into the same archive, so a clash on one of their DOS names is
// enough.
bool HoldsAnotherFileOfAName(std::string_view archiveName, const std::string& dosName,
                             const std::vector<OutlookFile>& companions) {
  if (HoldsAnotherFileOfName(archiveName, dosName)) return true;
  for (const OutlookFile& file : companions) {
    if (HoldsAnotherFileOfName(archiveName, file.dosName)) return true;
  }
  return false;
}

void WriteLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
}

}  // namespace

// Works in two steps: it first settles the one refusal that would hold for the whole run, then
// walks the sorted names and picks a verdict for each. The verdicts are tested in order, and the
// first that fits wins.
int DryRun() {
  int arguments = ArgumentCount();
  if (arguments < 1) {
    std::fputs("Usage: ziplark --dry-run ext [path\\Destination]\n", stderr);
    return 1;
  }
  // Must come before the description lookup, which reads job.ext.
  TakeArguments(arguments);
  job.desc = DescriptionFor(job.ext);
  std::string refusal;
  // An extension without a description writes no FILE_ID.DIZ, so an existing one is no obstacle
  // and is not tested.
  int descriptionError = job.desc.Empty() ? 0 : DescriptionFileError(IsDescriptionFile);
  // Setup refusals take precedence: the destination directory is looked at only when none of them
  // applies.
  if (IsRefusedDestination(arguments)) {
    refusal = "refused at setup: the destination, as typed or in length (error 3)";
  } else if (descriptionError == DosAccessDenied) {
    refusal = "refused at setup: FILE_ID.DIZ cannot be written (error 5)";
  } else if (descriptionError != 0) {
    refusal = "refused at setup: FILE_ID.DIZ is there already, not one a run left (error 80)";
  } else {
    refusal = DestinationRefusal();
  }
  // RunSequence sets the same test just before its scan. Keep the two orders alike, so that the
  // names shown here are those a run would use.
  SetNameClaimTest(IsNameOfAnotherFile);
  int searchError = ListFiles();
  if (searchError != 0) {
    std::string pattern(ExtPattern().View());
    std::fprintf(stderr, "ziplark: no file listed for %s here (error %d)\n", pattern.c_str(),
                 searchError);
    // Finding nothing to list is an answer and not a failure, so the status is 0 even though the
    // message goes to standard error.
    return 0;
  }
  SortNames();

  // Listed once: the directory does not change under a dry run.
  const std::vector<OutlookFile> files = CurrentFiles();
  // Once set it stays set, and each later source is shown as not reached.
  bool stopped = false;
  // Archive paths met so far. Nothing is created here, so EntryExists cannot see an archive that
  // an earlier source would have made.
  std::set<std::string> archivesMade;
  for (int index = 1; index <= job.total; ++index) {
    std::string dosName(job.fileNames[index].View());
    SplitName parts = SplitFileName(dosName);
    std::string source = HostPathFor(dosName);
    // The source name is put together again from the split name and job.ext, to be compared with
    // the archive name.
    std::string sourceName(parts.splitName.View());
    sourceName += ".";
    sourceName += job.ext.View();
    Text<255> archiveName = ArchiveNameFor(parts.splitName.View());
    std::string archive = HostPathFor(archiveName.View());
    const std::vector<OutlookFile> companions = CompanionsOf(files, HostNameOf(source), parts);
    std::string line = Quoted(HostNameOf(source)) + " as " + dosName + " -> " + Quoted(archive) +
                       Companions(files, companions) + ": ";
    if (stopped) {
      line += "not reached: the run stops before it";
    } else if (!refusal.empty()) {
      // The refusal appears on the first source's line only, since it sets stopped.
      line += refusal;
      stopped = true;
    } else if (IsSameFile(archiveName.View(), sourceName)) {
      line += "left alone: it is its own archive";
    } else if (IsTakenByOtherThanAFile(archiveName.View())) {
      line += "refused: a link or no file stands under the archive's name (PKZIP 15)";
      stopped = true;
    } else if (archivesMade.contains(archive)) {
      line += "added to the archive made for a file before it";
    } else if (EntryExists(archive) &&
               HoldsAnotherFileOfAName(archiveName.View(), dosName, companions)) {
      line += "refused: the archive already holds another file of this name (PKZIP 19)";
      stopped = true;
    } else if (EntryExists(archive)) {
      line += "added to the archive there";
    } else {
      line += "new archive";
    }
    // Inserted whatever the verdict was. After a refusal this has no effect, because the stopped
    // test comes first for the remaining lines.
    archivesMade.insert(archive);
    WriteLine(line);
  }
  // Lines may still sit in the stdio buffer, so a failure of the last flush turns the status into
  // 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
