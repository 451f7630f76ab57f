// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_RUN_OUTLOOK_H_
#define ZIPLARK_DOS_RUN_OUTLOOK_H_

#include <string>
#include <string_view>
#include <vector>

// What a run would meet in the file system, looked at through the DOS view
// without creating, changing or removing anything: for a dry run.

// The host path a DOS path names, or where a file made under that name
// would go; the DOS path itself when a directory on the way is missing.
std::string HostPathFor(std::string_view dosPath);

// True when nothing may be made under a DOS name: an entry the view does
// not show (a dangling link, a FIFO) or a link stands there.
bool IsTakenByOtherThanAFile(std::string_view dosPath);

// 0 when a DOS directory (empty: the current one) exists and this process
// may make files in it; 3 when it is missing or no directory, 5 when it
// may not.
int DirectoryError(std::string_view dosDirectory);

// True when a file stands under a host path, or a link.
bool EntryExists(const std::string& hostPath);

// What making FILE_ID.DIZ in the current directory would meet: 0 when the
// name is free or holds a file an earlier run left (one whose content the
// test accepts, unless a live run holds it), else 5 (read-only, or no file)
// or 80 (another file, or a link).
int DescriptionFileError(bool (*isLeftByARun)(std::string_view content));

// A file of the current directory, under both its names.
struct OutlookFile {
  std::string hostName;
  std::string dosName;
};

// The current directory's files, not directories.
std::vector<OutlookFile> CurrentFiles();

#endif  // ZIPLARK_DOS_RUN_OUTLOOK_H_
