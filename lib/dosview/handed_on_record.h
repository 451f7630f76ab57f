// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_HANDED_ON_RECORD_H_
#define ZIPLARK_DOSVIEW_HANDED_ON_RECORD_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a run knows of a directory and hands on to the programs it starts,
// in the one form they all read: the format's line, then "device inode"
// and the record's numbers on one line, then its fields, each ended by a
// zero byte (a host name may hold any other byte).
struct HandedOnRecord {
  dev_t device = 0;  // the directory it speaks of
  ino_t inode = 0;
  std::vector<std::uint64_t> numbers;
  std::vector<std::string> fields;
};

// The record's text, and the record a text holds when it is of the format
// with exactly numberCount numbers after the directory's.
std::string HandedOnText(std::string_view format, const HandedOnRecord& record);
std::optional<HandedOnRecord> ParsedHandedOn(std::string_view text, std::string_view format,
                                             std::size_t numberCount);

// Hands the record on to the programs started next: a sealed memory file
// that the variable names. Its descriptor, or -1 (and the variable unset)
// when none can be made.
int HandOnRecord(const char* variable, const char* memoryName, std::string_view format,
                 const HandedOnRecord& record);

// The record the variable names, as ParsedHandedOn takes it.
std::optional<HandedOnRecord> ReadHandedOnRecord(const char* variable, std::string_view format,
                                                 std::size_t numberCount);

#endif  // ZIPLARK_DOSVIEW_HANDED_ON_RECORD_H_
