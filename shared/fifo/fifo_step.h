// The end of one step of a change the FIFO or its allocator makes to shared memory, where a test may end the party.
#pragma once

// Defined only by test programs, which end or stop the process at a chosen step (the ZOV_TEST_KILL_AT hook);
// in every other program the weak reference is null.
extern "C" void zov_fifo_step(const char* step) __attribute__((weak));

namespace libutilos {

// Marks the end of the step named `step`. The compiler keeps every store before it ahead of every store after it,
// so that a party killed anywhere leaves the steps before done and the ones after not begun, as the repair by the
// next owner of the FIFO's lock expects. Costs no instruction but the test of the hook.
inline void fifo_step(const char* step) {
  __asm__ __volatile__("" ::: "memory");
  if (zov_fifo_step != nullptr) zov_fifo_step(step);
}

}  // namespace libutilos
