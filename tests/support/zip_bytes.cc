// SPDX-License-Identifier: MIT
#include "support/zip_bytes.h"

std::string Little(std::uint64_t value, int bytes) {
  std::string out;
  for (int index = 0; index < bytes; ++index)
    out.push_back(static_cast<char>(value >> (8 * index)));
  return out;
}

void Put16(std::string& out, unsigned value) {
  out += Little(value, 2);
}

void Put32(std::string& out, std::uint32_t value) {
  out += Little(value, 4);
}

void Put64(std::string& out, std::uint64_t value) {
  out += Little(value, 8);
}
