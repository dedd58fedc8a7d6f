// Block sizes read from the allocator's block header in front of each packet.
#include "engine/core/fifo_block.h"

#include <algorithm>
#include <cstring>

#include "shared/fifo/block_allocator.h"

namespace zovcore {
namespace {
constexpr std::size_t page_bytes = 4096;
// Allocator header and the header of the one free block that covers an empty buffer.
constexpr std::size_t empty_buffer_overhead = sizeof(allocator_header) + sizeof(block_header);
}  // namespace

std::size_t mapped_buffer_size(uint32_t buffer_size) {
  return std::max(page_bytes, static_cast<std::size_t>(buffer_size) / page_bytes * page_bytes);
}

std::size_t largest_block_payload(std::size_t mapped_size) {
  // A request of n bytes reserves n + 1 rounded up to 8, and is refused when that exceeds the free bytes less 32.
  const std::size_t limit = empty_buffer_overhead + sizeof(block_header) + 1;
  return mapped_size > limit ? mapped_size - limit : 0;
}

std::size_t packet_capacity(const uint8_t* payload, std::size_t mapped_size) {
  if (payload == nullptr) return 0;
  block_header header;
  std::memcpy(&header, payload - sizeof(block_header), sizeof(header));
  const std::size_t block_end = static_cast<std::size_t>(header.own_offset) + sizeof(block_header);
  if (header.own_offset < sizeof(allocator_header) || block_end >= mapped_size) return 0;
  return std::min<std::size_t>(header.size, mapped_size - block_end);
}

}  // namespace zovcore
