// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_PKZIP_ARGUMENTS_H_
#define ZIPLARK_DOSCMD_PKZIP_ARGUMENTS_H_

#include <cstdint>
#include <optional>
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

// How a compression option packs: libdeflate's level for data held in
// memory, the general-purpose bits 1 and 2 that tell DOS tools the speed
// (maximum 01, fast 10, super fast 11), and libdeflate's level for data
// deflated in pieces on every core.
struct CompressionChoice {
  bool store = false;
  int libdeflateLevel = 0;
  std::uint16_t deflateFlags = 0;
  int piecedLevel = 0;
};

// PKZIP's options, one row each: the letters after "-", matched in any
// case, what the option sets, and for a compression how it packs. The
// usage text lists them in this order. For -ex, libdeflate's level 8 packs
// within 0.2 % of its level 9 in some 70 % of the time, and in less than
// zlib's level 9 takes on one core; in pieces, on two cores or more, level
// 10 packs 3 to 4 % smaller than zlib's 9 in less time, and within 0.3 %
// of level 12 in half its time.
struct PkzipOption {
  std::string_view letters;
  std::optional<PkzipAction> action;
  std::optional<PkzipCompression> compression;
  CompressionChoice packing;
};
inline constexpr PkzipOption PkzipOptions[] = {
    {"a", PkzipAction::Add, {}, {}},
    {"u", PkzipAction::Update, {}, {}},
    {"f", PkzipAction::Freshen, {}, {}},
    {"ex", {}, PkzipCompression::Maximum, {false, 8, 0x0002, 10}},
    {"en", {}, PkzipCompression::Normal, {false, 6, 0x0000, 6}},
    {"ef", {}, PkzipCompression::Fast, {false, 3, 0x0004, 3}},
    {"es", {}, PkzipCompression::SuperFast, {false, 1, 0x0006, 1}},
    {"e0", {}, PkzipCompression::Store, {true, 0, 0x0000}},
};

// How the compression packs, from its row.
CompressionChoice CompressionChoiceFor(PkzipCompression compression);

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

// "Usage: PKZIP", the options in brackets by what they set, then the words
// that follow them.
std::string PkzipUsage();

// The archive's DOS path: its name upper-cased, ".ZIP" added when the name
// has no extension.
std::string ArchivePathFor(std::string_view typed);

#endif  // ZIPLARK_DOSCMD_PKZIP_ARGUMENTS_H_
