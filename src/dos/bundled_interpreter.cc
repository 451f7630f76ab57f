#include "dos/bundled_interpreter.h"

#include <unistd.h>

#include <climits>

#include "run/text.h"

std::string BundledInterpreter() {
  char executable[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length > 0) {
    std::string directory(executable, static_cast<std::size_t>(length));
    directory.erase(directory.rfind('/') + 1);
    for (const char* relative : {"../libexec/ziplark/doscmd", "doscmd"}) {
      std::string candidate = directory + relative;
      if (access(candidate.c_str(), F_OK) == 0) return candidate;
    }
  }
  return ZIPLARK_LIBEXEC_DIR "/doscmd";
}

std::string LaunchPath(std::string_view programPath) {
  std::string bundled = BundledInterpreter();
  // The environment's value of an unset COMSPEC is the bundled path cut to 255.
  if (!programPath.empty() && programPath == Text<255>(bundled).View()) return bundled;
  return std::string(Text<79>(programPath).View());
}
