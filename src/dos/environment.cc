// SPDX-License-Identifier: MIT
#include <unistd.h>

#include "dos/bundled_interpreter.h"
#include "dos/dos.h"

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
  // A DOS environment always names its command interpreter; a host one has
  // no COMSPEC, so the interpreter built with ziplark stands in.
  if (wanted == "COMSPEC") return Text<255>(BundledInterpreter());
  return Text<255>();
}
