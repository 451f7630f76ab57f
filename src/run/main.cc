#include "console/console.h"
#include "dos/dos.h"
#include "run/run_sequence.h"
#include "setup/command_line.h"

int main(int argc, char** argv) {
  StartBreakWatch();
  StartConsole();
  SetCommandTail(argc, argv);
  RunSequence();
}
