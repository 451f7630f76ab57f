#ifndef ZIPLARK_DOS_VIEW_SEALED_MEMORY_FILE_H_
#define ZIPLARK_DOS_VIEW_SEALED_MEMORY_FILE_H_

#include <string>
#include <string_view>

// What a run hands on to the programs it starts travels in unlinked memory
// files that they inherit: nothing is written in the user's directories, and
// once sealed, no program on the way can change what the next one reads.

// Whole: nothing about the file can change any more. Size: its bytes can
// still be written in place, by the run that made it.
enum class MemorySeal { Whole, Size };

// A new sealed memory file holding the content, its descriptor inheritable;
// -1 when one cannot be made.
int SealedMemoryFile(const char* name, std::string_view content, MemorySeal seal = MemorySeal::Whole);

// Whether the descriptor is a memory file sealed so.
bool IsSealedMemoryFile(int descriptor, MemorySeal seal);

// The whole content of the memory file an environment variable names by its
// descriptor; false unless that is a wholly sealed memory file.
bool ReadHandedOnMemoryFile(const char* variable, std::string& content);

#endif  // ZIPLARK_DOS_VIEW_SEALED_MEMORY_FILE_H_
