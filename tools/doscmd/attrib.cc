// SPDX-License-Identifier: MIT
#include "doscmd/attrib.h"

#include <sys/stat.h>
#include <unistd.h>

#include "doscmd/dos_output.h"
#include "doscmd/file_search.h"
#include "dosview/ascii_case.h"
#include "dosview/dos_errors.h"
#include "dosview/dos_names.h"
#include "dosview/file_mode.h"

namespace {

constexpr mode_t EveryWritePermission = S_IWUSR | S_IWGRP | S_IWOTH;

// Only the attribute options themselves are options; any other word is a
// filespec, so that a file named -X.MOD or a path /X/Y.MOD can still be named.
bool IsAttributeOption(const std::string& word) {
  // Exactly two characters are needed, so +RA is taken as a filespec.
  if (word.size() != 2 || (word[0] != '+' && word[0] != '-')) return false;
  const char letter = UpperCasedAscii(word.substr(1))[0];
  return letter == 'R' || letter == 'A' || letter == 'H' || letter == 'S';
}

// The attribute letters at DOS's columns, then the name.
std::string ListingLine(const FoundFile& file) {
  // The name starts at column 11; a read-only file with the archive bit is shown as A, four
  // blanks, R, five blanks and then the name.
  std::string line(11, ' ');
  if (file.attributes & ArchiveAttribute) line[0] = 'A';
  if (file.attributes & SystemAttribute) line[3] = 'S';
  if (file.attributes & HiddenAttribute) line[4] = 'H';
  if (file.attributes & ReadOnlyAttribute) line[5] = 'R';
  return line + file.shownName;
}

// Setting turns 0666 into 0444, and clearing turns that into 0644, not back into 0666: only the
// owner's write bit returns. The mask drops the file type bits but keeps set-user-ID, set-group-ID
// and sticky.
mode_t WantedPermissions(mode_t mode, AttribChange change) {
  const mode_t permissions = mode & 07777;
  return change == AttribChange::Set ? permissions & ~EveryWritePermission : permissions | S_IWUSR;
}

// False when the permission could not be changed. What a link names and a
// file with other names are never changed: the change would reach them
// wherever they lie.
bool ChangeReadOnly(const FoundFile& file, AttribChange change) {
  struct stat status;
  if (stat(file.hostPath.c_str(), &status) != 0) return false;
  // A file that already has the wanted permissions counts as done, even if it is a link or has
  // several names, because nothing needs to be changed.
  if (WantedPermissions(status.st_mode, change) == (status.st_mode & 07777)) return true;
  struct stat own;
  const int descriptor = OpenForModeChange(file.hostPath, own);
  if (descriptor < 0) return false;
  // The decision rests on the status that came with the descriptor, not on the earlier stat by
  // path, and the change goes through that same descriptor. Anything but a regular file with a
  // single name is refused.
  const bool changed = S_ISREG(own.st_mode) && own.st_nlink == 1 &&
                       ChangeModeOf(descriptor, WantedPermissions(own.st_mode, change));
  close(descriptor);
  return changed;
}

}  // namespace

AttribParse ParseAttribArguments(const std::vector<std::string>& words, AttribRequest& request,
                                 std::string& badWord) {
  // Starts from a fresh request, so nothing of an earlier call remains. When an option is repeated
  // the last one wins: +R -R ends as Clear.
  request = AttribRequest();
  badWord.clear();
  bool haveFilespec = false;
  for (const std::string& word : words) {
    if (!IsAttributeOption(word)) {
      if (haveFilespec) {
        badWord = word;
        return AttribParse::TooManyParameters;
      }
      request.filespec = word;
      haveFilespec = true;
      continue;
    }
    const bool set = word[0] == '+';
    switch (UpperCasedAscii(word.substr(1))[0]) {
      case 'R':
        request.readOnly = set ? AttribChange::Set : AttribChange::Clear;
        break;
      // The archive option sets nothing of its own, but it still counts as a change below, so +A
      // alone asks for a filespec instead of listing files.
      case 'A':
        break;
      default:
        request.hiddenOrSystem = true;
        break;
    }
    request.anyChange = true;
  }
  if (!haveFilespec) {
    if (request.anyChange) return AttribParse::MissingFilespec;
    // Only a listing falls back to all files; a change has to name its target.
    request.filespec = "*.*";
  }
  return AttribParse::Done;
}

int RunAttrib(const std::vector<std::string>& arguments) {
  AttribRequest request;
  std::string badWord;
  switch (ParseAttribArguments(arguments, request, badWord)) {
    case AttribParse::Done:
      break;
    case AttribParse::TooManyParameters:
      WriteOutputLine("Too many parameters - " + badWord);
      return 1;
    case AttribParse::MissingFilespec:
      WriteOutputLine("Required parameter missing");
      return 1;
  }
  // Refused before the search, so a request such as +R +H changes no file at all, not even the
  // read-only part.
  if (request.hiddenOrSystem) {
    WriteOutputLine("Hidden and system attributes cannot be changed on Linux");
    return 1;
  }

  std::vector<DirectoryListing> listings;
  std::vector<FoundFile> files;
  const int search = FindDosFiles(request.filespec, listings, files);
  if (search == DosPathNotFound) {
    WriteOutputLine("Path not found - " + request.filespec);
    return 1;
  }
  if (search != 0) {
    WriteOutputLine("File not found - " + request.filespec);
    return 1;
  }

  int exitCode = 0;
  for (const FoundFile& file : files) {
    if (!request.anyChange) {
      WriteOutputLine(ListingLine(file));
    } else if (file.attributes & (HiddenAttribute | SystemAttribute)) {
      // DOS leaves hidden and system files alone unless told to reset those too.
      WriteOutputLine(std::string(file.attributes & SystemAttribute
                                      ? "Not resetting system file - "
                                      : "Not resetting hidden file - ") +
                      file.shownName);
    } else if (request.readOnly != AttribChange::Keep && !ChangeReadOnly(file, request.readOnly)) {
      WriteOutputLine("Access denied - " + file.shownName);
      // The loop goes on after a refusal, so the remaining files are still handled, and one
      // failure is enough for exit code 1.
      exitCode = 1;
    }
  }
  return exitCode;
}
