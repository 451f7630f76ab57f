#include "setup/command_line.h"

#include "dos/code_page.h"

namespace {

std::string commandTail;

bool IsSeparator(char byte) { return static_cast<unsigned char>(byte) <= 0x20; }

// Calls visit with each argument in turn until it returns false.
template <typename Visit>
void ForEachArgument(Visit visit) {
  std::size_t position = 0;
  while (position < commandTail.size()) {
    while (position < commandTail.size() && IsSeparator(commandTail[position])) ++position;
    std::size_t start = position;
    while (position < commandTail.size() && !IsSeparator(commandTail[position])) ++position;
    if (position > start &&
        !visit(std::string_view(commandTail).substr(start, position - start))) {
      return;
    }
  }
}

}  // namespace

void SetCommandTail(int argumentCount, char** arguments) {
  std::string joined;
  for (int i = 1; i < argumentCount; ++i) {
    if (i > 1) joined += ' ';
    joined += arguments[i];
  }
  commandTail = CodePage437FromUtf8(joined);
}

void SetCommandTailText(std::string_view tail) { commandTail = tail; }

int ArgumentCount() {
  int count = 0;
  ForEachArgument([&count](std::string_view) {
    ++count;
    return true;
  });
  return count;
}

Text<255> Argument(int n) {
  Text<255> found;
  int index = 0;
  ForEachArgument([&](std::string_view argument) {
    if (++index < n) return true;
    if (index == n) found = argument;
    return false;
  });
  return found;
}
