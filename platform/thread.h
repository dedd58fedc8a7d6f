// Identity of the calling thread (stands in for GetCurrentThreadId).
#pragma once
#include <cstdint>

namespace platform {

// Returns the kernel id of the calling thread: non-zero, unique among live threads of the machine.
uint32_t current_thread_id();

}  // namespace platform
