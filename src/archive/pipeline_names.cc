// SPDX-License-Identifier: MIT
#include "archive/archive.h"
#include "runtime/job_state.h"

// Builds the archive's name and the PKZIP command from the same job.dest and base name, joined
// with no separator added, so both mean one archive.
Text<255> ArchiveNameFor(std::string_view baseName) {
  Text<255> archiveName(job.dest.View());
  archiveName.Append(baseName);
  archiveName.Append(".ZIP");
  return archiveName;
}

Text<255> PkzipTailFor(std::string_view baseName) {
  Text<255> pkzipTail("/C PKZIP.EXE -a -ex ");
  pkzipTail.Append(job.dest.View());
  pkzipTail.Append(baseName);
  pkzipTail.Append(' ');
  pkzipTail.Append(baseName);
  pkzipTail.Append(".*  FILE_ID.DIZ > NUL");
  return pkzipTail;
}
