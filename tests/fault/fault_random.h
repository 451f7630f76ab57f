// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_TESTS_FAULT_FAULT_RANDOM_H_
#define ZIPLARK_TESTS_FAULT_FAULT_RANDOM_H_

#include <cstdint>
#include <string>
#include <vector>

// A small generator of our own (splitmix64), so that a seed gives the same
// trials on every machine and library.
struct Random {
  std::uint64_t state = 0;

  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // 0 to bound - 1; 0 when bound is 0.
  std::uint64_t Below(std::uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }
  // low to high, both included.
  std::int64_t Between(std::int64_t low, std::int64_t high) {
    return low + static_cast<std::int64_t>(Below(static_cast<std::uint64_t>(high - low) + 1));
  }
  bool Chance(int percent) { return Below(100) < static_cast<std::uint64_t>(percent); }
  template <typename T>
  const T& Pick(const std::vector<T>& choices) {
    return choices[Below(choices.size())];
  }
};

// The generator of one trial: the same seed and index give the same trial.
inline Random TrialRandom(std::uint64_t seed, int trialIndex) {
  Random mixer{seed ^ (0xD1B54A32D192ED03u * static_cast<std::uint64_t>(trialIndex + 1))};
  return Random{mixer.Next()};
}

#endif  // ZIPLARK_TESTS_FAULT_FAULT_RANDOM_H_
