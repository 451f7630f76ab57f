// SPDX-License-Identifier: MIT
#include "dosview/handed_on_record.h"

#include <charconv>
#include <cstdlib>

#include "dosview/sealed_memory_file.h"

namespace {

// Only the numbers as the run writes them: decimal, one space apart.
std::optional<std::vector<std::uint64_t>> ParsedNumbers(std::string_view line, std::size_t count) {
  std::vector<std::uint64_t> numbers(count);
  const char* at = line.data();
  const char* end = line.data() + line.size();
  for (std::size_t index = 0; index < count; ++index) {
    // Exactly one space is taken here. In "5  7" the second one is left to from_chars, which skips
    // no spaces and so fails.
    if (index > 0 && (at == end || *at++ != ' ')) return std::nullopt;
    // A number beyond 64 bits is reported as an error too, not cut down to fit.
    const auto parsed = std::from_chars(at, end, numbers[index]);
    if (parsed.ec != std::errc{}) return std::nullopt;
    at = parsed.ptr;
  }
  // Anything left over, such as one number too many, refuses the whole line.
  if (at != end) return std::nullopt;
  return numbers;
}

}  // namespace

// For format F, device 5, inode 7, the number 9 and the fields a and b, this gives F, a newline,
// "5 7 9", a newline, then a and b with a zero byte after each.
std::string HandedOnText(std::string_view format, const HandedOnRecord& record) {
  std::string text(format);
  text += '\n';
  text += std::to_string(record.device);
  text += ' ';
  text += std::to_string(record.inode);
  for (const std::uint64_t number : record.numbers) {
    text += ' ';
    text += std::to_string(number);
  }
  text += '\n';
  for (const std::string& field : record.fields) {
    text += field;
    text += '\0';
  }
  return text;
}

std::optional<HandedOnRecord> ParsedHandedOn(std::string_view text, std::string_view format,
                                             std::size_t numberCount) {
  // The newline must follow at once, or a format ending in 1 would also accept a text whose format
  // ends in 12. When the text ends with the format, substr gives an empty view, which is refused
  // as well.
  if (!text.starts_with(format) || text.substr(format.size(), 1) != "\n") return std::nullopt;
  text.remove_prefix(format.size() + 1);
  const std::size_t lineEnd = text.find('\n');
  if (lineEnd == std::string_view::npos) return std::nullopt;
  // Device and inode stand first on the line, hence two more than numberCount.
  const auto numbers = ParsedNumbers(text.substr(0, lineEnd), 2 + numberCount);
  if (!numbers) return std::nullopt;
  text.remove_prefix(lineEnd + 1);
  HandedOnRecord record;
  record.device = static_cast<dev_t>((*numbers)[0]);
  record.inode = static_cast<ino_t>((*numbers)[1]);
  record.numbers.assign(numbers->begin() + 2, numbers->end());
  while (!text.empty()) {
    const std::size_t end = text.find('\0');
    // Text after the last zero byte is a field cut short, and refuses the record; no fields at all
    // are fine.
    if (end == std::string_view::npos) return std::nullopt;
    record.fields.emplace_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return record;
}

int HandOnRecord(const char* variable, const char* memoryName, std::string_view format,
                 const HandedOnRecord& record) {
  const int memory = SealedMemoryFile(memoryName, HandedOnText(format, record));
  if (memory >= 0) {
    // Only the descriptor's number is passed on, so the descriptor must stay open for as long as
    // programs are started that should read the record.
    setenv(variable, std::to_string(memory).c_str(), 1);
  } else {
    // A value set earlier would otherwise pass for this record.
    unsetenv(variable);
  }
  return memory;
}

std::optional<HandedOnRecord> ReadHandedOnRecord(const char* variable, std::string_view format,
                                                 std::size_t numberCount) {
  std::string text;
  if (!ReadHandedOnMemoryFile(variable, text)) return std::nullopt;
  return ParsedHandedOn(text, format, numberCount);
}
