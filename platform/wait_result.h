// Outcome of waiting on a kernel object, as the Win32 wait functions report it.
#pragma once
#include <cstdint>

namespace platform {

enum class WaitResult {
  signaled,   // event signalled, or mutex acquired
  abandoned,  // mutex acquired, but its previous owner died while holding it
  timeout,
  failed,
};

constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

}  // namespace platform
