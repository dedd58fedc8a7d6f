// byte_buffer growth and consumption.
#include "shared/sys/byte_buffer.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint64_t first_block = 204800;
constexpr std::uint64_t margin = 10240;
constexpr std::uint64_t max_capacity = 0xFFFFFFFFu;

// Returns `base` doubled at least once and then until it reaches `needed`, plus the margin; 0 when that does not
// fit the 32-bit capacity. Computed in 64 bits so that doubling can never wrap around.
std::uint64_t grown_capacity(std::uint64_t base, std::uint64_t needed) {
  std::uint64_t c = base * 2;
  while (c < needed) c *= 2;
  c += margin;
  return c <= max_capacity ? c : 0;
}

// Makes room for `n` more bytes. Returns false when the memory cannot be had; the buffer is then untouched.
bool grow(byte_buffer& buffer, std::uint32_t n, bool zero_first_block) {
  if (buffer.data == nullptr) {
    const std::uint64_t capacity = grown_capacity(first_block, n);
    if (capacity == 0) return false;
    void* block = zero_first_block ? std::calloc(1, capacity) : std::malloc(capacity);
    if (block == nullptr) return false;
    buffer.data = static_cast<std::uint8_t*>(block);
    buffer.capacity = static_cast<std::uint32_t>(capacity);
    buffer.length = 0;
  }
  const std::uint64_t needed = std::uint64_t{buffer.length} + n;
  if (buffer.capacity < needed) {
    const std::uint64_t capacity = grown_capacity(buffer.capacity, needed);
    if (capacity == 0) return false;
    void* block = std::realloc(buffer.data, capacity);
    if (block == nullptr) return false;  // realloc left the old block in place
    buffer.data = static_cast<std::uint8_t*>(block);
    buffer.capacity = static_cast<std::uint32_t>(capacity);
  }
  return true;
}

}  // namespace

bool byte_buffer::append(const void* source, std::uint32_t n) {
  if (!grow(*this, n, false)) return false;
  if (n > 0) std::memcpy(data + length, source, n);
  length += n;
  return true;
}

bool byte_buffer::reserve(std::uint32_t n) { return grow(*this, n, true); }

void byte_buffer::consume(std::uint32_t n) {
  if (n == 0) return;
  if (n >= length) {
    length = 0;
    return;
  }
  std::memmove(data, data + n, length - n);
  length -= n;
}
