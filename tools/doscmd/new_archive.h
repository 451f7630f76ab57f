#ifndef ZIPLARK_DOSCMD_NEW_ARCHIVE_H_
#define ZIPLARK_DOSCMD_NEW_ARCHIVE_H_

#include <string>
#include <vector>

#include "doscmd/archive_place.h"
#include "doscmd/file_search.h"
#include "doscmd/pkzip_arguments.h"
#include "doscmd/pkzip_result.h"

// A PKZIP run that makes an archive where none stands, written by our own
// writer (zip_writer.h) without libzip, and put in place as every archive
// is (archive_place.h): under the directory's lock, flushed to disk before
// it takes the archive's name, which must still be free.
struct NewArchiveFile {
  int directoryDescriptor = -1;  // the archive's directory, locked while open
  NewArchive created;
};

// Opens and locks the directory and makes the new file; 0, EEXIST when
// something stands under the name, or errno. Nothing is shown, so that a
// caller may still hand the run over on a failure.
int OpenNewArchive(const std::string& hostDirectory, const std::string& name,
                   NewArchiveFile& archive);
void CloseNewArchive(NewArchiveFile& archive);

// Packs the files the filespecs named (found, one list per filespec) and
// places the archive, saying what it adds; how the run ends.
PkzipResult WriteNewArchive(const PkzipRequest& request,
                            const std::vector<std::vector<FoundFile>>& found,
                            NewArchiveFile& archive);

#endif  // ZIPLARK_DOSCMD_NEW_ARCHIVE_H_
