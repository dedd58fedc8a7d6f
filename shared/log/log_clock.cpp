// Wall-clock microseconds for log prefixes, with a replaceable source for tests.
#include "shared/log/log_clock.h"

#include <atomic>
#include <chrono>

namespace {

// Microseconds since the system clock's epoch; used whenever no test clock is installed.
std::int64_t wall_clock_microseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

std::atomic<log_clock_function> installed_clock{nullptr};

}  // namespace

std::int64_t log_clock_now() noexcept {
  // The pointer is loaded once, so a concurrent set_log_clock cannot swap it between the null
  // check and the call.
  log_clock_function clock = installed_clock.load(std::memory_order_acquire);
  return clock ? clock() : wall_clock_microseconds();
}

void set_log_clock(log_clock_function clock) noexcept { installed_clock.store(clock, std::memory_order_release); }
