#ifndef ZIPLARK_DOSCMD_PKZIP_H_
#define ZIPLARK_DOSCMD_PKZIP_H_

#include <string>
#include <vector>

// PKZIP [options] zipfile [filespec...]: builds or updates the archive and
// exits with PKZIP's code (pkzip_exit_codes.h). The archive under its name
// is only ever the old one or the complete new one, flushed to disk before
// the exit with 0.
int RunPkzip(const std::vector<std::string>& arguments);

#endif  // ZIPLARK_DOSCMD_PKZIP_H_
