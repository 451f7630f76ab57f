#ifndef ZIPLARK_DOS_VIEW_SEALED_MEMORY_FILE_H_
#define ZIPLARK_DOS_VIEW_SEALED_MEMORY_FILE_H_

#include <string>
#include <string_view>

// What a run hands on to the programs it starts travels in unlinked memory
// files that they inherit: nothing is written in the user's directories, and
// once sealed, no program on the way can change what the next one reads.

// A new sealed memory file holding the content, its descriptor inheritable;
// -1 when one cannot be made.
int SealedMemoryFile(const char* name, std::string_view content);

// The whole content of the memory file an environment variable names by its
// descriptor; false unless that is a sealed memory file.
bool ReadHandedOnMemoryFile(const char* variable, std::string& content);

#endif  // ZIPLARK_DOS_VIEW_SEALED_MEMORY_FILE_H_
