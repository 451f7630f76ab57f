#include <string>
#include <vector>

#include "doscmd/pkzip.h"

// PKZIP through libzip, for the archives the interpreter hands over; the
// interpreter has set up the redirections already.
int main(int argc, char** argv) {
  return RunPkzip(std::vector<std::string>(argv + 1, argv + argc));
}
