#ifndef ZIPLARK_DOSCMD_PKZIP_COMMAND_H_
#define ZIPLARK_DOSCMD_PKZIP_COMMAND_H_

#include <string>
#include <vector>

// The name of the program, beside the interpreter, that updates existing
// archives through libzip: PKZIP's whole behaviour with the same arguments.
constexpr const char* ArchiveUpdaterName = "pkzip-update";

// PKZIP as the interpreter runs it. The common case, a new archive from
// files that fit in one, is written here; every other run (an archive that
// exists, -f, arguments in error, anything that fails before the first
// message) is handed to the updater, which takes this process's place.
int RunPkzipCommand(const std::vector<std::string>& arguments);

#endif  // ZIPLARK_DOSCMD_PKZIP_COMMAND_H_
