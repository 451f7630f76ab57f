// SPDX-License-Identifier: MIT
#include <sys/resource.h>

#include "doscmd/interpreter.h"

// The interpreter runs in the user's directory, where a core file of its
// own, from Ctrl-\ for example, would be left among the user's files.
int main(int argc, char** argv) {
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  return RunInterpreter(argc, argv);
}
