// SPDX-License-Identifier: MIT
#include "doscmd/pkzip_arguments.h"

#include "dosview/ascii_case.h"
#include "dosview/dos_names.h"

namespace {

// Options begin with "-"; a word that begins with "/" or holds a directory
// is a path (an archive under a destination like -OUT\ is still one).
bool IsOptionWord(const std::string& word) {
  return word.size() >= 2 && word[0] == '-' && word.find_first_of("\\/:") == std::string::npos;
}

// False for an option PKZIP does not know.
bool ApplyOption(std::string_view option, PkzipRequest& request) {
  for (const PkzipOption& known : PkzipOptions) {
    if (!EqualIgnoringAsciiCase(option.substr(1), known.letters)) continue;
    if (known.action) request.action = *known.action;
    if (known.compression) request.compression = *known.compression;
    return true;
  }
  return false;
}

// "[-a|-u|-f]": the options that set an action, or those that set a compression.
std::string Bracketed(bool actions) {
  std::string listed;
  for (const PkzipOption& option : PkzipOptions) {
    if (option.action.has_value() != actions) continue;
    listed += (listed.empty() ? "[-" : "|-") + std::string(option.letters);
  }
  return listed + "]";
}

}  // namespace

CompressionChoice CompressionChoiceFor(PkzipCompression compression) {
  for (const PkzipOption& option : PkzipOptions) {
    if (option.compression == compression) return option.packing;
  }
  return CompressionChoice{};
}

std::string PkzipUsage() {
  return "Usage: PKZIP " + Bracketed(true) + " " + Bracketed(false) + " zipfile [filespec...]";
}

std::string ArchivePathFor(std::string_view typed) {
  std::string directory;
  std::string name;
  SplitDosPath(typed, directory, name);
  name = UpperCasedAscii(name);
  if (name.find('.') == std::string::npos) name += ".ZIP";
  return directory + name;
}

PkzipParse ParsePkzipArguments(const std::vector<std::string>& words, PkzipRequest& request,
                               std::string& badWord) {
  request = PkzipRequest();
  badWord.clear();
  std::size_t index = 0;
  for (; index < words.size() && IsOptionWord(words[index]); ++index) {
    if (!ApplyOption(words[index], request)) {
      badWord = words[index];
      return PkzipParse::BadOption;
    }
  }
  if (index == words.size()) return PkzipParse::MissingArchive;
  std::string directory;
  std::string name;
  SplitDosPath(words[index], directory, name);
  if (name.empty() || HasWildcard(name) || name.front() == '.') {
    badWord = words[index];
    return PkzipParse::BadArchiveName;
  }
  request.archive = ArchivePathFor(words[index]);
  request.filespecs.assign(words.begin() + static_cast<std::ptrdiff_t>(index) + 1, words.end());
  if (request.filespecs.empty()) request.filespecs.emplace_back("*.*");
  return PkzipParse::Done;
}
