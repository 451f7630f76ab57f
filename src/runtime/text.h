// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_RUNTIME_TEXT_H_
#define ZIPLARK_RUNTIME_TEXT_H_

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dosview/ascii_case.h"

// A code page 437 byte string with a declared maximum length. Storing or
// appending past the maximum keeps the first characters, as DOS strings did.
template <std::size_t Max>
class Text {
  static_assert(Max >= 1 && Max <= 255, "texts hold 1 to 255 characters");

 public:
  static constexpr std::size_t MaxLength = Max;

  constexpr Text() = default;
  constexpr Text(std::string_view value) { Assign(value); }  // NOLINT: texts convert freely
  template <std::size_t Other>
  constexpr Text(const Text<Other>& other) {  // NOLINT
    Assign(other.View());
  }

  constexpr void Assign(std::string_view value) {
    length_ = 0;
    Append(value);
  }
  constexpr void Append(std::string_view value) {
    for (char c : value) {
      if (length_ == Max) return;
      bytes_[length_++] = c;
    }
  }
  constexpr void Append(char c) { Append(std::string_view(&c, 1)); }
  constexpr void Clear() { length_ = 0; }

  constexpr std::size_t Length() const { return length_; }
  constexpr bool Empty() const { return length_ == 0; }
  constexpr std::string_view View() const { return std::string_view(bytes_.data(), length_); }
  constexpr unsigned char At(std::size_t index) const {
    return static_cast<unsigned char>(bytes_[index]);
  }
  constexpr void Set(std::size_t index, unsigned char value) {
    bytes_[index] = static_cast<char>(value);
  }

  // Upper-cases the ASCII letters a to z only; national letters stay as they are.
  constexpr void UpperCase() {
    for (std::size_t i = 0; i < length_; ++i) bytes_[i] = UpperAscii(bytes_[i]);
  }

  // Byte-wise and unsigned (char_traits<char> compares as unsigned char); a
  // text that begins a longer one sorts first.
  template <std::size_t Other>
  constexpr std::strong_ordering operator<=>(const Text<Other>& other) const {
    return View() <=> other.View();
  }
  template <std::size_t Other>
  constexpr bool operator==(const Text<Other>& other) const {
    return View() == other.View();
  }
  constexpr bool operator==(std::string_view other) const { return View() == other; }

 private:
  std::array<char, Max> bytes_{};
  std::uint8_t length_ = 0;
};

template <std::size_t A, std::size_t B>
constexpr Text<A + B <= 255 ? A + B : 255> operator+(const Text<A>& a, const Text<B>& b) {
  Text<A + B <= 255 ? A + B : 255> joined(a.View());
  joined.Append(b.View());
  return joined;
}

#endif  // ZIPLARK_RUNTIME_TEXT_H_
