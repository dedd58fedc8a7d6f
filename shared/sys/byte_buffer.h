// A growable byte array with a front-consume operation, used to collect compressed input.
#pragma once

#include <cstdint>

// A zero-filled record is an empty buffer. The owner releases `data` with free() when done (the record has no
// destructor, so it can sit zero-filled inside plain state structs). The buffer never shrinks.
struct byte_buffer {
  std::uint8_t* data;      // malloc'ed; null until the first append or reserve
  std::uint32_t capacity;  // bytes allocated
  std::uint32_t length;    // bytes in use from `data` on

  // Appends `n` bytes from `source`. Growth doubles the room (first block: 204800 doubled at least once) and adds
  // 10240 bytes. Returns false when the memory cannot be had or the size would pass 4 GiB; the buffer is then
  // unchanged (the old block is kept).
  bool append(const void* source, std::uint32_t n);

  // Makes room for `n` more bytes without changing `length`; a first block is zero-filled. Returns false, with
  // the buffer unchanged, under the same conditions as append.
  bool reserve(std::uint32_t n);

  // Removes `n` bytes from the front, moving the rest down; n at or beyond `length` empties the buffer.
  void consume(std::uint32_t n);
};
static_assert(sizeof(byte_buffer) == 16, "byte_buffer is a pointer and two 32-bit sizes");
