// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_ARCHIVE_LAYOUT_H_
#define ZIPLARK_DOSCMD_ARCHIVE_LAYOUT_H_

#include <cstdint>
#include <string>

// True when the archive in the open file is laid out so that every common
// reader (unzip, 7-Zip, Python's zipfile, bsdtar, libzip) finds the same
// entries: the last end record signature is the end record and ends the
// file with its comment, the central directory (and ZIP64 end record, if
// any) lies right before it where the records say, its entries are as many
// as they say, and the first local header begins the file. An empty file
// is an archive not yet written.
bool HasPlainLayout(int descriptor, std::uint64_t size);

// Where the records of an archive with that layout lie, and its comment.
struct PlainLayout {
  std::uint64_t directoryOffset = 0;
  std::uint64_t directorySize = 0;
  std::uint64_t entries = 0;
  std::string comment;
};
// HasPlainLayout, telling where the records lie; an empty file has none.
bool ReadPlainLayout(int descriptor, std::uint64_t size, PlainLayout& layout);

#endif  // ZIPLARK_DOSCMD_ARCHIVE_LAYOUT_H_
