// SPDX-License-Identifier: MIT
#include "support/test_data.h"

#include <random>

// Builds repeatable test input of exactly the asked size: numbered lines cut off at the end, or
// bytes from a generator with a fixed seed.
std::string TextData(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "line " + std::to_string(line % 977) + " of the song\r\n";
  text.resize(size);
  return text;
}

std::string RandomData(std::size_t size) {
  std::mt19937 generator(42);
  std::string data(size, '\0');
  for (char& c : data) c = static_cast<char>(generator());
  return data;
}
