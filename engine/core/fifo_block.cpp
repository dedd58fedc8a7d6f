// The largest block the allocator can hand out of an empty buffer, and the bytes of a block its writer surely wrote.
#include "engine/core/fifo_block.h"

#include "shared/fifo/block_allocator.h"

namespace zovcore {
namespace {
// Allocator header and the header of the one free block that covers an empty buffer.
constexpr std::size_t empty_buffer_overhead = sizeof(allocator_header) + sizeof(block_header);
}  // namespace

std::size_t largest_block_payload(std::size_t mapped_size) {
  // A request of n bytes reserves n + 1 rounded up to 8, and is refused when that exceeds the free bytes less 32.
  const std::size_t limit = empty_buffer_overhead + sizeof(block_header) + 1;
  return mapped_size > limit ? mapped_size - limit : 0;
}

std::size_t surely_written_bytes(std::size_t capacity) { return capacity > 8 ? capacity - 8 : 0; }

}  // namespace zovcore
