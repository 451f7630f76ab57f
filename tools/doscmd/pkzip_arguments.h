#ifndef ZIPLARK_DOSCMD_PKZIP_ARGUMENTS_H_
#define ZIPLARK_DOSCMD_PKZIP_ARGUMENTS_H_

#include <string>
#include <string_view>
#include <vector>

// PKZIP [options] zipfile [filespec...]: options begin with "-" and stand
// before the archive name only; every word after it is a filespec.
enum class PkzipAction {
  Add,      // -a: add every file, replacing entries of the same name
  Update,   // -u: add new files, replace entries only with newer files
  Freshen,  // -f: replace entries with newer files, add nothing new
};

enum class PkzipCompression { Maximum, Normal, Fast, SuperFast, Store };  // -ex -en -ef -es -e0

struct PkzipRequest {
  PkzipAction action = PkzipAction::Add;
  PkzipCompression compression = PkzipCompression::Normal;
  std::string archive;                 // ".ZIP" added to a name without extension
  std::vector<std::string> filespecs;  // "*.*" when none is given
};

enum class PkzipParse { Done, BadOption, MissingArchive, BadArchiveName };

// The request of an argument list; badWord names the word at fault.
PkzipParse ParsePkzipArguments(const std::vector<std::string>& words, PkzipRequest& request,
                               std::string& badWord);

// The archive's DOS path: its name upper-cased, ".ZIP" added when the name
// has no extension.
std::string ArchivePathFor(std::string_view typed);

#endif  // ZIPLARK_DOSCMD_PKZIP_ARGUMENTS_H_
