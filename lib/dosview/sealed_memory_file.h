// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSVIEW_SEALED_MEMORY_FILE_H_
#define ZIPLARK_DOSVIEW_SEALED_MEMORY_FILE_H_

#include <cstdint>
#include <string>
#include <string_view>

// What a run hands on to the programs it starts travels in unlinked memory
// files that they inherit: nothing is written in the user's directories, and
// once sealed, no program on the way can change what the next one reads.

// Whole: nothing about the file can change any more. Counter: its bytes
// change only through the mapping of the process that made it.
enum class MemorySeal { Whole, Counter };

// A new sealed memory file holding the content, its descriptor inheritable;
// -1 when one cannot be made.
int SealedMemoryFile(const char* name, std::string_view content);

// A new memory file of one counter, zero at first, its descriptor
// inheritable, that this process alone changes, through the mapping
// returned; nullptr when one cannot be made.
std::uint64_t* CounterMemoryFile(const char* name, int& descriptor);

// Whether the descriptor is a memory file sealed so.
bool IsSealedMemoryFile(int descriptor, MemorySeal seal);

// The whole content of the memory file an environment variable names by its
// descriptor; false unless that is a wholly sealed memory file.
bool ReadHandedOnMemoryFile(const char* variable, std::string& content);

#endif  // ZIPLARK_DOSVIEW_SEALED_MEMORY_FILE_H_
