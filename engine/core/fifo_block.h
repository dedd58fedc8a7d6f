// The largest packet a FIFO data buffer can hold, as the FIFO's allocator lays blocks out, so that the engine can
// refuse packets a FIFO can never hold.
#pragma once

#include <cstddef>

namespace zovcore {

// Returns the largest packet a FIFO data buffer of `mapped_size` bytes can hold when it is otherwise empty
// (0 when none fits).
std::size_t largest_block_payload(std::size_t mapped_size);

}  // namespace zovcore
