#include "doscmd/interpreter.h"

int main(int argc, char** argv) {
  return RunInterpreter(argc, argv);
}
