// SPDX-License-Identifier: MIT
#include <algorithm>
#include <array>
#include <cstddef>

#include "dosview/ascii_case.h"
#include "dosview/dos_names.h"
#include "dosview/dos_names_internal.h"

namespace {

// A name or pattern as DOS's file control block holds it: eight base and
// three extension characters, blank-padded, a "*" filling the rest of its
// field with "?".
std::array<char, 11> FieldsOf(std::string_view name) {
  std::array<char, 11> fields;
  fields.fill(' ');
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  const auto fill = [&fields](std::string_view part, std::size_t start, std::size_t width) {
    // Characters past the field's width are dropped, and so is whatever follows a "*" in its
    // field: "A*B" becomes "A" and seven "?".
    for (std::size_t index = 0; index < width && index < part.size(); ++index) {
      if (part[index] == '*') {
        std::fill(fields.begin() + static_cast<std::ptrdiff_t>(start + index),
                  fields.begin() + static_cast<std::ptrdiff_t>(start + width), '?');
        return;
      }
      fields[start + index] = UpperAscii(part[index]);
    }
  };
  fill(base, 0, MaxBaseLength);
  fill(extension, MaxBaseLength, MaxExtensionLength);
  return fields;
}

}  // namespace

bool MatchesDosPattern(std::string_view pattern, std::string_view dosName) {
  // Without this case "*" would leave the extension blank and match just the names that have none;
  // "*.*" needs no case, as it fills all eleven places with "?".
  if (pattern == "*") return true;
  const std::array<char, 11> wanted = FieldsOf(pattern);
  const std::array<char, 11> given = FieldsOf(dosName);
  for (std::size_t index = 0; index < wanted.size(); ++index) {
    // A "?" also accepts the blank padding, so "A?.TXT" matches "A.TXT", while "A.TXT" does not
    // match "AB.TXT", where a blank meets "B".
    if (wanted[index] != '?' && wanted[index] != given[index]) return false;
  }
  return true;
}

bool HasWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}
