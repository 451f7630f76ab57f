// SPDX-License-Identifier: MIT
#ifndef ZIPLARK_DOSCMD_BYTE_BUFFER_H_
#define ZIPLARK_DOSCMD_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdlib>
#include <utility>

// A block of bytes from malloc: a failed allocation is a value to test, and
// pages that are never written cost no memory.
struct ByteBuffer {
  unsigned char* bytes = nullptr;
  std::size_t capacity = 0;

  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ByteBuffer(ByteBuffer&& other) noexcept
      : bytes(std::exchange(other.bytes, nullptr)), capacity(std::exchange(other.capacity, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    std::swap(bytes, other.bytes);
    std::swap(capacity, other.capacity);
    return *this;
  }
  ~ByteBuffer() { std::free(bytes); }

  // False when the memory is not there; the old block is kept then.
  bool Allocate(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return false;
    std::free(bytes);
    bytes = static_cast<unsigned char*>(block);
    capacity = size;
    return true;
  }
  // Gives back what lies beyond size; keeps the block if the system will not.
  void Shrink(std::size_t size) {
    if (void* block = std::realloc(bytes, size == 0 ? 1 : size)) {
      bytes = static_cast<unsigned char*>(block);
      capacity = size;
    }
  }
  void Release() {
    std::free(bytes);
    bytes = nullptr;
    capacity = 0;
  }
};

#endif  // ZIPLARK_DOSCMD_BYTE_BUFFER_H_
