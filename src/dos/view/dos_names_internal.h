// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOS_VIEW_DOS_NAMES_INTERNAL_H_
#define ZIPLARK_DOS_VIEW_DOS_NAMES_INTERNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the pieces of the DOS view (dos_names.h) share among themselves.

constexpr std::size_t MaxBaseLength = 8;
constexpr std::size_t MaxExtensionLength = 3;
// Aliases from the second on seed the hash with one byte, which - 1.
constexpr int LastAlias = 256;

// The hash the alias (which) of a host name of this base spells.
std::uint32_t AliasHash(std::string_view base, int which);
// The host name before its last dot; all of it when it has none.
std::string_view HostBase(std::string_view hostName);
// The alias hash a DOS name spells, when it has an alias's shape.
std::optional<std::uint32_t> HashSpelledBy(std::string_view dosName);
// Every name an entry can be known by: its DOS name, alias and second alias.
std::array<std::string, 3> NamesOf(std::string_view hostName);

#endif  // ZIPLARK_DOS_VIEW_DOS_NAMES_INTERNAL_H_
