// What the FIFO's allocator's layout of blocks tells the engine: the largest packet a FIFO data buffer can hold,
// so that it can refuse packets a FIFO can never hold, and how much of a block its writer surely wrote.
#pragma once

#include <cstddef>

namespace zovcore {

// Returns the largest packet a FIFO data buffer of `mapped_size` bytes can hold when it is otherwise empty
// (0 when none fits).
std::size_t largest_block_payload(std::size_t mapped_size);

// Returns how many bytes of a block of `capacity` bytes (FifoStream::GetBlockCapacity) its writer has surely
// written: a write of n bytes reserves n + 1 rounded up to 8, so anything from capacity - 8 bytes on may be left
// over from an earlier packet in the same place.
std::size_t surely_written_bytes(std::size_t capacity);

}  // namespace zovcore
