// SPDX-License-Identifier: MIT
#include "dos/bundled_interpreter.h"

#include <unistd.h>

#include <climits>
#include <initializer_list>

#include "dosview/trusted_path.h"
#include "runtime/text.h"

namespace {

// The interpreter where the install put it as seen from the program's
// directory: each leading ".." takes one directory off, the rest lies below.
bool FindInstalledBeside(std::string directory, std::string& found) {
  std::string_view relative = ZIPLARK_INTERPRETER_FROM_BINDIR;
  if (relative.empty()) return false;
  while (relative.starts_with("../")) {
    std::size_t slash = directory.rfind('/');
    if (slash == std::string::npos) return false;
    directory.erase(slash);
    relative.remove_prefix(3);
  }
  if (!IsTrustedBelow(directory, relative)) return false;
  found = directory + "/" + std::string(relative);
  return true;
}

std::string FindBundledInterpreter() {
  char executable[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length > 0) {
    std::string directory(executable, static_cast<std::size_t>(length));
    directory.erase(directory.rfind('/'));
    std::string found;
    if (FindInstalledBeside(directory, found)) return found;
    if (IsTrustedBelow(directory, "doscmd")) return directory + "/doscmd";
  }
  return ZIPLARK_LIBEXEC_DIR "/doscmd";
}

}  // namespace

// Looked for once a run, at the first launch: where the running executable
// lies does not change while it runs. A file swapped in later was never
// caught by looking again, as it could be swapped between the look and the
// launch all the same.
std::string BundledInterpreter() {
  static const std::string found = FindBundledInterpreter();
  return found;
}

std::string LaunchPath(std::string_view programPath) {
  std::string bundled = BundledInterpreter();
  // The environment's value of an unset COMSPEC is the bundled path cut to 255.
  if (!programPath.empty() && programPath == Text<255>(bundled).View()) return bundled;
  return std::string(Text<79>(programPath).View());
}
