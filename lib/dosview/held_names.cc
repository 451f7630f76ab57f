// SPDX-License-Identifier: MIT
#include "dosview/held_names.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "dosview/sealed_memory_file.h"

namespace {

constexpr const char* HeldNamesVariable = "ZIPLARK_HELD_NAMES";
constexpr std::string_view FormatLine = "ziplark held names 1\n";

std::optional<HeldNames> held;
bool handedOnChecked = false;

// The format: the format line, "device inode\n", then each host name and its
// DOS name, every one ended by a zero byte (host names may hold any other).
std::string Serialized(const HeldNames& names) {
  std::string text(FormatLine);
  text += std::to_string(names.device) + " " + std::to_string(names.inode) + "\n";
  for (const auto& [hostName, dosName] : names.dosNameOf) {
    text += hostName;
    text += '\0';
    text += dosName;
    text += '\0';
  }
  return text;
}

std::optional<HeldNames> Parsed(std::string_view text) {
  if (!text.starts_with(FormatLine)) return std::nullopt;
  text.remove_prefix(FormatLine.size());
  const std::size_t lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos) return std::nullopt;
  const std::string identity(text.substr(0, lineEnd));
  text.remove_prefix(lineEnd + 1);
  HeldNames names;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(identity.c_str(), "%llu %llu", &device, &inode) != 2) return std::nullopt;
  names.device = static_cast<dev_t>(device);
  names.inode = static_cast<ino_t>(inode);
  while (!text.empty()) {
    const std::size_t hostEnd = text.find('\0');
    const std::size_t dosEnd =
        hostEnd == std::string_view::npos ? hostEnd : text.find('\0', hostEnd + 1);
    if (dosEnd == std::string_view::npos) return std::nullopt;
    std::string hostName(text.substr(0, hostEnd));
    std::string dosName(text.substr(hostEnd + 1, dosEnd - hostEnd - 1));
    names.hostNameOf.emplace(dosName, hostName);
    names.dosNameOf.emplace(std::move(hostName), std::move(dosName));
    text.remove_prefix(dosEnd + 1);
  }
  return names;
}

std::optional<HeldNames> ReadHandedOn() {
  std::string text;
  if (!ReadHandedOnMemoryFile(HeldNamesVariable, text)) return std::nullopt;
  return Parsed(text);
}

}  // namespace

void HoldDosNames(int directoryDescriptor,
                  const std::unordered_map<std::string, std::string>& dosNameOf) {
  handedOnChecked = true;
  held.reset();
  unsetenv(HeldNamesVariable);
  struct stat status;
  if (dosNameOf.empty() || fstat(directoryDescriptor, &status) != 0) return;
  HeldNames names;
  names.device = status.st_dev;
  names.inode = status.st_ino;
  names.dosNameOf = dosNameOf;
  for (const auto& [hostName, dosName] : dosNameOf) names.hostNameOf.emplace(dosName, hostName);
  held = std::move(names);

  const int memory = SealedMemoryFile("ziplark-held-names", Serialized(*held));
  if (memory >= 0) setenv(HeldNamesVariable, std::to_string(memory).c_str(), 1);
}

namespace {

const HeldNames* HeldNamesOf(int status, const struct stat& directory) {
  if (!handedOnChecked) {
    handedOnChecked = true;
    held = ReadHandedOn();
  }
  if (!held || status != 0 || directory.st_dev != held->device || directory.st_ino != held->inode) {
    return nullptr;
  }
  return &*held;
}

}  // namespace

const HeldNames* HeldNamesFor(int directoryDescriptor) {
  struct stat status {};
  return HeldNamesOf(fstat(directoryDescriptor, &status), status);
}

const HeldNames* HeldNamesFor(const std::string& hostDirectory) {
  struct stat status {};
  return HeldNamesOf(stat(hostDirectory.empty() ? "." : hostDirectory.c_str(), &status), status);
}
