// SPDX-License-Identifier: MIT
// The interpreter's reading of a command line: words, the redirections "<",
// ">" and ">>" with their file names, and the internal command's name.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doscmd/command_line.h"
#include "fuzz_check.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}
bool IsRedirection(char c) {
  return c == '<' || c == '>';
}

// The line as a stream of tokens, read independently of the parser: words,
// and "<", ">" or ">>".
std::vector<std::string> Tokens(std::string_view line) {
  std::vector<std::string> tokens;
  std::size_t position = 0;
  // Two characters are tried before one, so ">>" is never read as two ">" tokens, and ">>>" splits
  // into ">>" and ">". At the last character substr gives just that one, which cannot equal ">>".
  while (position < line.size()) {
    if (IsBlank(line[position])) {
      ++position;
    } else if (line.substr(position, 2) == ">>") {
      tokens.emplace_back(">>");
      position += 2;
    } else if (IsRedirection(line[position])) {
      tokens.emplace_back(1, line[position++]);
    } else {
      const std::size_t start = position;
      // A redirection ends a word without a blank: "dir>out" gives "dir", ">" and "out". The first
      // character has passed both tests already, so no word is empty.
      while (position < line.size() && !IsBlank(line[position]) && !IsRedirection(line[position]))
        ++position;
      tokens.emplace_back(line.substr(start, position - start));
    }
  }
  return tokens;
}

bool IsRedirectionToken(const std::string& token) {
  return token == "<" || token == ">" || token == ">>";
}

// What the parser must make of the tokens; false when a redirection names no file.
bool ExpectedParse(const std::vector<std::string>& tokens, CommandLine& expected) {
  for (std::size_t index = 0; index < tokens.size(); ++index) {
    const std::string& token = tokens[index];
    if (!IsRedirectionToken(token)) {
      // The first word that is not a redirection's target is the command, wherever it stands:
      // ">out dir a" gives the command "dir" with the argument "a". Since no token is empty, an
      // empty command means none was seen yet.
      if (expected.command.empty()) {
        expected.command = token;
      } else {
        expected.arguments.push_back(token);
      }
      continue;
    }
    if (index + 1 == tokens.size() || IsRedirectionToken(tokens[index + 1])) return false;
    // Stepping past the target here keeps it from being taken as the command or an argument on the
    // next pass.
    const std::string& target = tokens[++index];
    if (token == "<") {
      expected.inputSource = target;
    } else {
      // A later redirection replaces an earlier one: "a >x >>y" ends as Append to "y".
      expected.output = token == ">>" ? OutputRedirection::Append : OutputRedirection::Replace;
      expected.outputTarget = target;
    }
  }
  return true;
}

bool HoldsNoSeparator(std::string_view word) {
  return std::none_of(word.begin(), word.end(),
                      [](char c) { return IsBlank(c) || IsRedirection(c); });
}

void CheckParse(std::string_view line) {
  CommandLine parsed;
  // This stale argument must be gone after an accepted parse, or the comparison of arguments below
  // fails.
  parsed.arguments.emplace_back("left over");
  const bool accepted = ParseCommandLine(line, parsed);
  CommandLine expected;
  REQUIRE(accepted == ExpectedParse(Tokens(line), expected));
  // On a refused line, expected may be half filled, so only the verdict is compared.
  if (!accepted) return;
  REQUIRE(parsed.command == expected.command);
  REQUIRE(parsed.arguments == expected.arguments);
  REQUIRE(parsed.output == expected.output);
  REQUIRE(parsed.outputTarget == expected.outputTarget);
  REQUIRE(parsed.inputSource == expected.inputSource);
  REQUIRE(HoldsNoSeparator(parsed.command) && HoldsNoSeparator(parsed.outputTarget) &&
          HoldsNoSeparator(parsed.inputSource));
  for (const std::string& argument : parsed.arguments)
    REQUIRE(!argument.empty() && HoldsNoSeparator(argument));
  REQUIRE((parsed.output == OutputRedirection::None) == parsed.outputTarget.empty());
}

void CheckCommandName(std::string_view word) {
  const std::string name = InternalCommandName(word);
  const std::size_t split = word.find_last_of("\\/:");
  std::string expected(split == std::string_view::npos ? word : word.substr(split + 1));
  for (char& c : expected) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  // The length must exceed 4, so a word that is nothing but ".exe" keeps its text as ".EXE".
  const std::string_view suffix =
      expected.size() > 4 ? std::string_view(expected).substr(expected.size() - 4) : "";
  // One suffix goes at most: "c:\dos\a.com.exe" comes to "A.COM".
  if (suffix == ".EXE" || suffix == ".COM") expected.resize(expected.size() - 4);
  REQUIRE(name == expected);
  REQUIRE(name.find_first_of("\\/:") == std::string::npos);
  // An empty name is exempt because ".exe" alone comes back as ".EXE".
  REQUIRE(InternalCommandName(name + ".exe") == name || name.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  CheckParse(line);
  // The whole line also serves as one word, which brings in blanks and redirection signs that a
  // parsed command cannot hold.
  CheckCommandName(line);
  CommandLine parsed;
  if (ParseCommandLine(line, parsed)) CheckCommandName(parsed.command);
  return 0;
}
