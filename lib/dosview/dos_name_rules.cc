// SPDX-License-Identifier: MIT
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dosview/ascii_case.h"
#include "dosview/code_page.h"
#include "dosview/dos_names.h"
#include "dosview/dos_names_internal.h"

namespace {

// An alias carries 30 bits of a 32-bit FNV-1a hash of the host name's base,
// xor-folded (bits 30 and 31 onto bits 0 and 1), as six base-32 digits, most
// significant first: five before the "~", the last after it.
constexpr std::string_view AliasDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
constexpr std::uint32_t FnvOffsetBasis = 2166136261u;
constexpr std::uint32_t FnvPrime = 16777619u;
constexpr std::uint32_t Low30Bits = (1u << 30) - 1;
// The first character takes index 0 and five digits take 1 to 5, so with the last digit at 7 an
// alias base fills eight places.
constexpr std::size_t AliasTildePosition = 6;

// No extensions are needed here because IsDeviceName cuts a name at its first dot: "nul.txt"
// counts as NUL.
constexpr std::array<std::string_view, 5> FixedDeviceNames = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};

// Lower-case letters and the dot fail here, so a name must be upper-cased and split before the
// test.
bool IsValidDosCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x80) return true;
  if ((byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// Without the unsigned cast, a byte from 80h up could be sign-extended and disturb the upper 24
// bits of the hash. The product wraps modulo 2^32, as FNV-1a needs.
std::uint32_t FnvStep(std::uint32_t hash, char byte) {
  return (hash ^ static_cast<unsigned char>(byte)) * FnvPrime;
}

// The first characters of a host text that may stand in a DOS name, after
// conversion to code page 437 and upper-casing.
std::string ValidCharactersOf(std::string_view hostText, std::size_t maxCount) {
  std::string converted = CodePage437FromUtf8(hostText);
  converted = UpperCasedAscii(converted);
  std::string valid;
  for (char c : converted) {
    if (valid.size() == maxCount) break;
    if (IsValidDosCharacter(c)) valid.push_back(c);
  }
  return valid;
}

}  // namespace

std::uint32_t AliasHash(std::string_view base, int which) {
  std::uint32_t hash = FnvOffsetBasis;
  // The first alias hashes the base unseeded; 2 to 256 put in a byte of 1 to 255 first, which
  // changes the hash input.
  if (which >= 2) hash = FnvStep(hash, static_cast<char>(which - 1));
  for (char byte : base) hash = FnvStep(hash, byte);
  // C0000005h gives 3 ^ 5 = 6. The result stays below 2^30, which six digits of 5 bits hold
  // exactly.
  return (hash >> 30) ^ (hash & Low30Bits);
}

// "a.tar.gz" gives "a.tar" and ".profile" an empty base; without a dot rfind returns npos and
// substr keeps everything.
std::string_view HostBase(std::string_view hostName) {
  return hostName.substr(0, hostName.rfind('.'));
}

std::optional<std::uint32_t> HashSpelledBy(std::string_view dosName) {
  const std::string_view base = dosName.substr(0, dosName.find('.'));
  // The size test must come first, as it keeps the index in range. The first character and the
  // extension go unchecked, so an equal hash alone does not prove that the names match.
  if (base.size() != MaxBaseLength || base[AliasTildePosition] != '~') return std::nullopt;
  std::uint32_t hash = 0;
  for (std::size_t index = 1; index < MaxBaseLength; ++index) {
    if (index == AliasTildePosition) continue;
    const std::size_t digit = AliasDigits.find(UpperAscii(base[index]));
    if (digit == std::string_view::npos) return std::nullopt;
    hash = hash * 32 + static_cast<std::uint32_t>(digit);
  }
  return hash;
}

std::array<std::string, 3> NamesOf(std::string_view hostName) {
  return {DosNameFor(hostName), AliasFor(hostName, 1), AliasFor(hostName, 2)};
}

bool IsValidDosName(std::string_view cp437Name) {
  const std::size_t dot = cp437Name.find('.');
  const std::string_view base = cp437Name.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : cp437Name.substr(dot + 1);
  if (base.empty() || base.size() > MaxBaseLength) return false;
  if (dot != std::string_view::npos &&
      (extension.empty() || extension.size() > MaxExtensionLength)) {
    return false;
  }
  // A second dot fails here, since the dot is no valid character: "A.B.C" splits into "A" and
  // "B.C".
  return std::all_of(base.begin(), base.end(), IsValidDosCharacter) &&
         std::all_of(extension.begin(), extension.end(), IsValidDosCharacter);
}

bool IsDeviceName(std::string_view cp437Name) {
  std::string base(cp437Name.substr(0, cp437Name.find('.')));
  base = UpperCasedAscii(base);
  if (std::find(FixedDeviceNames.begin(), FixedDeviceNames.end(), base) != FixedDeviceNames.end()) {
    return true;
  }
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

bool IsOwnDosName(std::string_view cp437Name) {
  return IsValidDosName(cp437Name) && !IsDeviceName(cp437Name) && !cp437Name.starts_with('-');
}

std::string AliasFor(std::string_view hostName, int which) {
  const std::string valid = ValidCharactersOf(hostName, hostName.size());
  const std::size_t lead = valid.find_first_not_of('-');
  std::string alias = lead == std::string::npos ? "_" : valid.substr(lead, 1);
  // The clamp keeps the seed within one byte. The host's own bytes are hashed, case included, so
  // "Read me" and "READ ME" differ in hash input.
  const std::uint32_t hash = AliasHash(HostBase(hostName), std::clamp(which, 1, LastAlias));
  // A hash of 33 gives "00001~1": 33 >> 5 is 1, and so is 33 & 31.
  for (int shift = 25; shift >= 0; shift -= 5) {
    if (shift == 0) alias.push_back('~');
    alias.push_back(AliasDigits[(hash >> shift) & 31]);
  }
  const std::size_t lastDot = hostName.rfind('.');
  if (lastDot != std::string_view::npos) {
    const std::string extension =
        ValidCharactersOf(hostName.substr(lastDot + 1), MaxExtensionLength);
    // A dot with nothing after it would make a name that IsValidDosName rejects.
    if (!extension.empty()) alias += "." + extension;
  }
  return alias;
}

std::string DosNameFor(std::string_view hostName) {
  std::string name;
  if (ExactCodePage437FromUtf8(hostName, name)) {
    name = UpperCasedAscii(name);
    // "readme.txt" passes as README.TXT; "my file.txt" (a blank) and "con.txt" (a device) go on to
    // an alias.
    if (IsOwnDosName(name)) return name;
  }
  return AliasFor(hostName, 1);
}
