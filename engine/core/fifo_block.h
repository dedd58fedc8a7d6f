// Sizes of FIFO blocks as the FIFO's allocator lays them out, so that the engine can bound what it reads from a
// block the parent wrote and refuse packets a FIFO can never hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zovcore {

// Returns the bytes mapped for a shared FIFO whose recorded buffer size is `buffer_size`: whole 4 KiB pages, at
// least one page.
std::size_t mapped_buffer_size(uint32_t buffer_size);

// Returns the largest packet a FIFO data buffer of `mapped_size` bytes can hold when it is otherwise empty
// (0 when none fits).
std::size_t largest_block_payload(std::size_t mapped_size);

// Returns how many bytes may be read from `payload`, a packet the FIFO handed out: the payload size that the
// allocator's block header records, bounded by the end of a data buffer of `mapped_size` bytes. Returns 0 when the
// header does not fit the buffer.
std::size_t packet_capacity(const uint8_t* payload, std::size_t mapped_size);

}  // namespace zovcore
