// SPDX-License-Identifier: MIT
// PKZIP's reading of its arguments: options before the archive name only,
// the archive's path, and the filespecs. Words are the input's lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "doscmd/pkzip_arguments.h"
#include "dosview/dos_names.h"
#include "fuzz_check.h"

namespace {

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return upper;
}

// Options begin with "-" and name no directory; "/ABS\\X" and "-OUT\\X" are paths.
bool IsOptionWord(const std::string& word) {
  // A lone "-" is too short for an option, so CheckRequest takes it as the archive name.
  return word.size() >= 2 && word[0] == '-' && word.find_first_of("\\/:") == std::string::npos;
}

// Applies a known option to request; false for an unknown one.
bool ApplyExpected(const std::string& word, PkzipRequest& request) {
  const std::string option = Upper(word.substr(1));
  for (const PkzipOption& known : PkzipOptions) {
    if (option != Upper(known.letters)) continue;
    // An option sets just the fields it carries, so a later one overrides an earlier one of its
    // kind and leaves the other field alone.
    if (known.action) request.action = *known.action;
    if (known.compression) request.compression = *known.compression;
    return true;
  }
  return false;
}

void CheckArchivePath(std::string_view typed) {
  const std::string path = ArchivePathFor(typed);
  std::string directory;
  std::string name;
  SplitDosPath(path, directory, name);
  std::string typedDirectory;
  std::string typedName;
  SplitDosPath(typed, typedDirectory, typedName);
  REQUIRE(directory == typedDirectory);
  REQUIRE(name == Upper(name));
  REQUIRE(name.find('.') != std::string::npos);
  // With the dot required above, a name "abc" can only become "ABC.ZIP", while "a.b" may stay
  // "A.B".
  REQUIRE(name == Upper(typedName) || name == Upper(typedName) + ".ZIP");
  // A completed path must come back unchanged, so a second pass adds no second ".ZIP".
  REQUIRE(ArchivePathFor(path) == path);
}

// Works out the expected outcome by its own walk over the words, in a fixed order of complaint: a
// bad option, then a missing archive, then a bad archive name. The first that applies ends the
// check.
void CheckRequest(const std::vector<std::string>& words) {
  PkzipRequest request;
  // Stale values in both outputs show whether the parser resets them; kept ones would fail the
  // comparisons of badWord and filespecs below.
  request.filespecs = {"left over"};
  std::string badWord = "left over";
  const PkzipParse parse = ParsePkzipArguments(words, request, badWord);

  PkzipRequest expected;
  std::size_t index = 0;
  for (; index < words.size() && IsOptionWord(words[index]); ++index) {
    if (!ApplyExpected(words[index], expected)) {
      REQUIRE(parse == PkzipParse::BadOption && badWord == words[index]);
      return;
    }
  }
  if (index == words.size()) {
    REQUIRE(parse == PkzipParse::MissingArchive && badWord.empty());
    return;
  }
  std::string directory;
  std::string name;
  SplitDosPath(words[index], directory, name);
  if (name.empty() || HasWildcard(name) || name[0] == '.') {
    REQUIRE(parse == PkzipParse::BadArchiveName && badWord == words[index]);
    return;
  }
  REQUIRE(parse == PkzipParse::Done && badWord.empty());
  REQUIRE(request.action == expected.action && request.compression == expected.compression);
  REQUIRE(request.archive == ArchivePathFor(words[index]));
  // Options end at the archive name, so with the words "x" and "-b" the second is a filespec, dash
  // and all.
  std::vector<std::string> filespecs(words.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                     words.end());
  if (filespecs.empty()) filespecs = {"*.*"};
  REQUIRE(request.filespecs == filespecs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words;
  std::size_t start = 0;
  // An input ending in a newline gives one last empty word: "a\n" becomes "a" and "". An empty
  // input gives no words, which tests the missing archive.
  while (start <= input.size() && !input.empty()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    words.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  CheckRequest(words);
  for (const std::string& word : words) CheckArchivePath(word);
  return 0;
}
