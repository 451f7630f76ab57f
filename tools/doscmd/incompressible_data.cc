// SPDX-License-Identifier: MIT
#include "doscmd/incompressible_data.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t BlockSize = std::size_t{16} << 10;
constexpr std::size_t Reach = std::size_t{32} << 10;  // deflate's farthest distance
constexpr std::size_t ShortestRepeat = 4;
constexpr std::size_t LongestRepeat = 258;
constexpr int HashBits = 14;
constexpr std::uint64_t MostSavedBits = std::uint64_t{96} * 8;
constexpr std::size_t MostRepeatedBytes = 16;
// Positions are remembered in 32 bits.
constexpr std::size_t LongestData = std::size_t{1} << 31;

struct Sighting {
  std::uint32_t word = 0;
  std::uint32_t position = 0;  // one past where the word begins; 0 for none
};

std::uint32_t WordAt(const unsigned char* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// A Huffman code saves at most n (8 - H) bits of n bytes of entropy H, and
// that is at most chi-square / ln 2, where n chi-square = 256 S - n^2 for
// S the sum of the squared byte counts.
bool HasFlatBytes(const unsigned char* bytes, std::size_t length) {
  // Four tables, so that a run of one byte value does not wait on one counter.
  std::uint32_t counts[4][256] = {};
  std::size_t index = 0;
  for (; index + 4 <= length; index += 4) {
    ++counts[0][bytes[index]];
    ++counts[1][bytes[index + 1]];
    ++counts[2][bytes[index + 2]];
    ++counts[3][bytes[index + 3]];
  }
  for (; index < length; ++index) ++counts[0][bytes[index]];
  std::uint64_t squares = 0;
  for (int value = 0; value < 256; ++value) {
    const std::uint64_t count =
        std::uint64_t{counts[0][value]} + counts[1][value] + counts[2][value] + counts[3][value];
    squares += count * count;
  }
  const std::uint64_t spread = 256 * squares - std::uint64_t{length} * length;
  // 0.693, a little below ln 2, errs toward deflating.
  return spread * 1000 <= MostSavedBits * 693 * length;
}

// Scans on from position up to end; false once the repeats found in this
// block cover more than MostRepeatedBytes.
bool HasFewRepeats(const unsigned char* bytes, std::size_t length, std::size_t end,
                   Sighting* sightings, std::size_t& position) {
  const std::size_t lastStart = length - ShortestRepeat;
  std::size_t repeated = 0;
  for (; position < end && position <= lastStart; ++position) {
    const std::uint32_t word = WordAt(bytes + position);
    Sighting& sighting = sightings[(word * 2654435761u) >> (32 - HashBits)];
    if (sighting.position != 0 && sighting.word == word &&
        position + 1 - sighting.position <= Reach) {
      const std::size_t from = sighting.position - 1;
      std::size_t repeat = ShortestRepeat;
      while (repeat < LongestRepeat && position + repeat < length &&
             bytes[from + repeat] == bytes[position + repeat]) {
        ++repeat;
      }
      repeated += repeat;
      if (repeated > MostRepeatedBytes) return false;
    }
    sighting = {word, static_cast<std::uint32_t>(position + 1)};
  }
  return true;
}

}  // namespace

bool LooksIncompressible(const unsigned char* bytes, std::size_t length) {
  if (length < BlockSize || length > LongestData) return false;
  auto* sightings =
      static_cast<Sighting*>(std::calloc(std::size_t{1} << HashBits, sizeof(Sighting)));
  if (sightings == nullptr) return false;
  bool flat = true;
  std::size_t position = 0;
  for (std::size_t start = 0; flat && start < length;) {
    // A short last block is joined to the one before: its counts would say too little.
    const std::size_t end = length - start < 2 * BlockSize ? length : start + BlockSize;
    flat = HasFlatBytes(bytes + start, end - start) &&
           HasFewRepeats(bytes, length, end, sightings, position);
    start = end;
  }
  std::free(sightings);
  return flat;
}
