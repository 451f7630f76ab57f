// SPDX-License-Identifier: MIT
#include "doscmd/command_line.h"

#include "dosview/ascii_case.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool EndsWord(char c) {
  // Redirection signs end a word without a blank, so DIR>OUT gives the command DIR and the target
  // OUT.
  return IsBlank(c) || c == '<' || c == '>';
}

// The word that starts at position, which moves behind it.
std::string_view TakeWord(std::string_view line, std::size_t& position) {
  const std::size_t start = position;
  while (position < line.size() && !EndsWord(line[position])) ++position;
  return line.substr(start, position - start);
}

}  // namespace

bool ParseCommandLine(std::string_view line, CommandLine& parsed) {
  parsed = CommandLine();
  std::size_t position = 0;
  bool haveCommand = false;
  while (position < line.size()) {
    const char c = line[position];
    if (IsBlank(c)) {
      ++position;
      continue;
    }
    if (c == '<' || c == '>') {
      // In >>LOG both signs are taken at once; read singly, the second would leave the first
      // without a target.
      const bool append = c == '>' && position + 1 < line.size() && line[position + 1] == '>';
      position += append ? 2 : 1;
      while (position < line.size() && IsBlank(line[position])) ++position;
      const std::string_view target = TakeWord(line, position);
      // Met at the end of the line or when another sign follows, as in "> >X". What was parsed
      // before stays in the result.
      if (target.empty()) return false;
      if (c == '<') {
        parsed.inputSource.assign(target);
      } else {
        // A later output redirection replaces an earlier one, both target and mode.
        parsed.output = append ? OutputRedirection::Append : OutputRedirection::Replace;
        parsed.outputTarget.assign(target);
      }
      continue;
    }
    const std::string_view word = TakeWord(line, position);
    if (!haveCommand) {
      parsed.command.assign(word);
      haveCommand = true;
    } else {
      parsed.arguments.emplace_back(word);
    }
  }
  return true;
}

std::string InternalCommandName(std::string_view word) {
  const std::size_t split = word.find_last_of("\\/:");
  if (split != std::string_view::npos) word.remove_prefix(split + 1);
  std::string name = UpperCasedAscii(word);
  // C:\DOS\pkzip.exe becomes PKZIP. The length test keeps a name that is nothing but a suffix,
  // such as .EXE, from becoming empty.
  if (name.size() > 4 && (name.ends_with(".EXE") || name.ends_with(".COM")))
    name.resize(name.size() - 4);
  return name;
}
