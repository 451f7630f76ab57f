#include "doscmd/pkzip_arguments.h"

#include "dos/dos_names.h"
#include "dos/ascii_case.h"

namespace {

// Options begin with "-"; a word that begins with "/" or holds a directory
// is a path (an archive under a destination like -OUT\ is still one).
bool IsOptionWord(const std::string& word) {
  return word.size() >= 2 && word[0] == '-' && word.find_first_of("\\/:") == std::string::npos;
}

// False for an option PKZIP does not know.
bool ApplyOption(std::string_view option, PkzipRequest& request) {
  const std::string upper = UpperCasedAscii(option.substr(1));
  if (upper == "A") {
    request.action = PkzipAction::Add;
  } else if (upper == "U") {
    request.action = PkzipAction::Update;
  } else if (upper == "F") {
    request.action = PkzipAction::Freshen;
  } else if (upper == "EX") {
    request.compression = PkzipCompression::Maximum;
  } else if (upper == "EN") {
    request.compression = PkzipCompression::Normal;
  } else if (upper == "EF") {
    request.compression = PkzipCompression::Fast;
  } else if (upper == "ES") {
    request.compression = PkzipCompression::SuperFast;
  } else if (upper == "E0") {
    request.compression = PkzipCompression::Store;
  } else {
    return false;
  }
  return true;
}

}  // namespace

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
