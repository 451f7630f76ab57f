#include <unistd.h>

#include <climits>
#include <string>

#include "dos/dos.h"

namespace {

// A DOS environment always names its command interpreter; a host one has no
// COMSPEC, so the interpreter built with ziplark stands in: beside the running
// executable when it is there, else where it is installed.
Text<255> DefaultInterpreter() {
  char executable[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", executable, sizeof executable - 1);
  if (length > 0) {
    std::string beside(executable, static_cast<std::size_t>(length));
    beside.erase(beside.rfind('/') + 1);
    beside += "doscmd";
    if (access(beside.c_str(), F_OK) == 0) return Text<255>(beside);
  }
  return Text<255>(ZIPLARK_LIBEXEC_DIR "/doscmd");
}

}  // namespace

Text<255> GetEnvValue(std::string_view name) {
  CheckBreak();
  Text<255> wanted(name);
  wanted.UpperCase();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable(*entry);
    if (variable.size() > wanted.Length() && variable.starts_with(wanted.View()) &&
        variable[wanted.Length()] == '=') {
      return Text<255>(variable.substr(wanted.Length() + 1));
    }
  }
  if (wanted == "COMSPEC") return DefaultInterpreter();
  return Text<255>();
}
