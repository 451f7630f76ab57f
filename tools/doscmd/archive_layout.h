#ifndef ZIPLARK_DOSCMD_ARCHIVE_LAYOUT_H_
#define ZIPLARK_DOSCMD_ARCHIVE_LAYOUT_H_

#include <cstdint>

// True when the archive in the open file is laid out so that every common
// reader (unzip, 7-Zip, Python's zipfile, bsdtar, libzip) finds the same
// entries: the last end record signature is the end record and ends the
// file with its comment, the central directory (and ZIP64 end record, if
// any) lies right before it where the records say, its entries are as many
// as they say, and the first local header begins the file. An empty file
// is an archive not yet written.
bool HasPlainLayout(int descriptor, std::uint64_t size);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_LAYOUT_H_
