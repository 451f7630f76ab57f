// SPDX-License-Identifier: MIT
#include "support/stored_names.h"

#include "support/run_binary.h"

// Asks Python's zipfile, run through the shell, for an archive's entry names and contents; both
// arguments stand between single quotes, so neither a path nor a name may hold one.
std::vector<std::string> StoredNames(const std::string& archive) {
  return Lines(
      ShellOutput("python3 -c 'import sys, zipfile; "
                  "print(*sorted(zipfile.ZipFile(sys.argv[1]).namelist()), sep=\"\\n\")' '" +
                  archive + "'"));
}

std::string StoredContent(const std::string& archive, const std::string& name) {
  return ShellOutput(
      "python3 -c 'import sys, zipfile; "
      "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]).decode())' '" +
      archive + "' '" + name + "'");
}
