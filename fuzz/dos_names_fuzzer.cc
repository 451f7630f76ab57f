// SPDX-License-Identifier: MIT
// The DOS view of host names: the 8.3 names and aliases it derives, pattern
// matching, path splitting, and path resolution in a scratch directory made
// once with clashing, hidden, linked and unlisted entries.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dosview/code_page.h"
#include "dosview/dos_names.h"
#include "fuzz_check.h"
#include "fuzz_scratch.h"

namespace {

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
}
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
}

std::string Mapped(std::string_view text, char (*map)(char)) {
  std::string mapped(text);
  std::transform(mapped.begin(), mapped.end(), mapped.begin(), map);
  return mapped;
}

void MakeFile(const std::string& path, mode_t mode = 0644) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  REQUIRE(descriptor >= 0);
  REQUIRE(write(descriptor, "x", 1) == 1);
  close(descriptor);
  REQUIRE(chmod(path.c_str(), mode) == 0);
}

// Every listed entry resolves by the DOS name the view shows to the very host
// entry listed; spelled in lower case, to it or to an entry whose own name
// is that spelling but for case, which comes first.
void CheckListedNamesResolve(const std::string& hostDirectory, const std::string& dosPrefix) {
  std::vector<DosEntry> entries;
  REQUIRE(ListDosDirectory(hostDirectory, entries) == 0);
  std::set<std::string> shown;
  const std::string hostPrefix = hostDirectory == "." ? "" : hostDirectory + "/";
  for (const DosEntry& entry : entries) {
    REQUIRE(IsValidDosName(entry.dosName));
    REQUIRE(shown.insert(entry.dosName).second);
    ResolvedPath resolved;
    REQUIRE(ResolveDosPath(dosPrefix + entry.dosName, resolved) == 0);
    REQUIRE(resolved.hostPath == hostPrefix + entry.hostName);
    const std::string lower = Mapped(entry.dosName, LowerAscii);
    REQUIRE(ResolveDosPath(dosPrefix + lower, resolved) == 0);
    const std::string found = resolved.hostPath.substr(hostPrefix.size());
    REQUIRE(found == entry.hostName ||
            Mapped(found, LowerAscii) == Mapped(Utf8FromCodePage437(lower), LowerAscii));
  }
}

void MakeScratchDirectory() {
  EnterScratchDirectory("ziplark-dos-names-fuzz");
  for (const char* name : {"SONG.MOD", "song.mod", "Song.Mod", "Long File Name.mod",
                           "Long File Name.txt", "m\xc3\xbcsik.mod", "\xe6\x97\xa5\xe6\x9c\xac.mod",
                           "nul.mod", "con", ".hidden", "a.b.c", "x.toolong", "bad\xff.mod"}) {
    MakeFile(name);
  }
  MakeFile("READONLY.TXT", 0444);
  // A host name that spells another entry's alias sends that entry on to its
  // second alias.
  MakeFile(AliasFor("song.mod", 1));
  REQUIRE(mkdir("SUB", 0755) == 0);
  MakeFile("SUB/inner.txt");
  REQUIRE(mkdir("SUB/Deep Dir", 0755) == 0);
  MakeFile("SUB/Deep Dir/x");
  REQUIRE(mkfifo("pipe.mod", 0644) == 0);
  REQUIRE(symlink("nowhere", "dangling.mod") == 0);
  REQUIRE(symlink("SONG.MOD", "link.mod") == 0);
  REQUIRE(symlink("SUB", "linkdir") == 0);

  CheckListedNamesResolve(".", "");
  CheckListedNamesResolve("SUB", "sub\\");
  CheckListedNamesResolve("SUB/Deep Dir", "SUB/" + DosNameFor("Deep Dir") + "\\");
}

void CheckDerivedNames(std::string_view hostName) {
  const std::string name = DosNameFor(hostName);
  REQUIRE(IsValidDosName(name));
  REQUIRE(!IsDeviceName(name));
  REQUIRE(name[0] != '-');  // no name reads as an option
  REQUIRE(name == Mapped(name, UpperAscii));
  REQUIRE(name == DosNameFor(hostName));
  // A file created under a DOS name gets its bytes in UTF-8, and so that name back.
  REQUIRE(DosNameFor(Utf8FromCodePage437(name)) == name);

  const std::size_t lastDot = hostName.rfind('.');
  const std::string_view base = hostName.substr(0, lastDot);
  const std::string sameBase = std::string(base) + ".Q";
  for (int which = 1; which <= 2; ++which) {
    const std::string alias = AliasFor(hostName, which);
    REQUIRE(IsValidDosName(alias));
    REQUIRE(!IsDeviceName(alias));
    REQUIRE(alias[0] != '-');
    REQUIRE(alias.size() >= 8 && alias[6] == '~' && (alias.size() == 8 || alias[8] == '.'));
    REQUIRE(alias == AliasFor(hostName, which));
    REQUIRE(DosNameFor(Utf8FromCodePage437(alias)) == alias);
    // Names of one base share the alias's digits, so they go into one archive.
    REQUIRE(AliasFor(sameBase, which).substr(1, 7) == alias.substr(1, 7));
  }
}

// DOS matching read straight from its rule: a field of the pattern against a
// field of the name, "*" taking the rest, "?" one character or none at the end.
bool FieldMatches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') return true;
  if (pattern[0] == '?') {
    return name.empty() ? FieldMatches(pattern.substr(1), name)
                        : FieldMatches(pattern.substr(1), name.substr(1));
  }
  return !name.empty() && UpperAscii(pattern[0]) == UpperAscii(name[0]) &&
         FieldMatches(pattern.substr(1), name.substr(1));
}

bool ExpectedMatch(std::string_view pattern, std::string_view name) {
  if (pattern == "*") return true;
  const auto field = [](std::string_view text, bool extension, std::size_t width) {
    const std::size_t dot = text.find('.');
    const std::string_view part = extension
                                      ? (dot == std::string_view::npos ? "" : text.substr(dot + 1))
                                      : text.substr(0, dot);
    return part.substr(0, width);
  };
  return FieldMatches(field(pattern, false, 8), field(name, false, 8)) &&
         FieldMatches(field(pattern, true, 3), field(name, true, 3));
}

void CheckMatching(std::string_view pattern, std::string_view name) {
  if (IsValidDosName(pattern)) {
    for (std::string_view all : {"*", "*.*", "????????.???"})
      REQUIRE(MatchesDosPattern(all, pattern));
    REQUIRE(MatchesDosPattern(pattern, pattern));
    REQUIRE(MatchesDosPattern(Mapped(pattern, LowerAscii), pattern));
    REQUIRE(MatchesDosPattern("*.", pattern) == (pattern.find('.') == std::string_view::npos));
  }
  if (!IsValidDosName(name)) return;
  const bool matches = MatchesDosPattern(pattern, name);
  REQUIRE(matches == MatchesDosPattern(Mapped(pattern, UpperAscii), Mapped(name, LowerAscii)));
  // Blanks and control bytes never reach a pattern: command lines split at them.
  if (std::all_of(pattern.begin(), pattern.end(),
                  [](char c) { return static_cast<unsigned char>(c) > 0x20; })) {
    REQUIRE(matches == ExpectedMatch(pattern, name));
  }
}

void CheckSplit(std::string_view path) {
  std::string directory;
  std::string name;
  SplitDosPath(path, directory, name);
  REQUIRE(directory + name == path);
  REQUIRE(name.find_first_of("\\/:") == std::string::npos);
  REQUIRE(directory.empty() ||
          std::string_view("\\/:").find(directory.back()) != std::string_view::npos);
}

// True when the path stays inside the scratch directory, so that what lies
// there is all it can meet.
bool StaysInScratch(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return false;
  if (!path.empty() && (path[0] == '\\' || path[0] == '/')) return false;
  int depth = 0;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      if (--depth < 0) return false;
    } else if (!component.empty() && component != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

void CheckResolution(std::string_view path) {
  ResolvedPath resolved;
  const int result = ResolveDosPath(path, resolved);
  REQUIRE(result == 0 || result == 2 || result == 3 || result == 5);
  if (!StaysInScratch(path)) return;

  ResolvedPath again;
  REQUIRE(ResolveDosPath(path, again) == result);
  REQUIRE(again.hostPath == resolved.hostPath && again.hostDirectory == resolved.hostDirectory);
  REQUIRE(resolved.exists == (result == 0));
  if (HasWildcard(path)) REQUIRE(result != 0);
  struct stat status;
  if (result == 0) {
    REQUIRE(stat(resolved.hostPath.c_str(), &status) == 0);
    REQUIRE(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode));
  } else if (result == 2 && !resolved.hostPath.empty()) {
    // Where a file created under this name would go, nothing stands yet.
    REQUIRE(lstat(resolved.hostPath.c_str(), &status) != 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MakeScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // A line break parts a pattern (or host name, or path) from a name to match.
  const std::size_t lineBreak = input.find('\n');
  const std::string_view first = input.substr(0, lineBreak);
  const std::string_view second =
      lineBreak == std::string_view::npos ? std::string_view() : input.substr(lineBreak + 1);
  for (std::string_view text : {first, second}) {
    CheckDerivedNames(text);
    CheckSplit(text);
    CheckResolution(text);
  }
  CheckMatching(first, second);
  CheckMatching(second, first);
  CheckMatching(first, DosNameFor(second));
  return 0;
}
