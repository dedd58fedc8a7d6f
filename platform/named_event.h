// Named manual-reset event (CreateEventA with manual reset, initially non-signalled; SetEvent; ResetEvent; waits).
#pragma once
#include <cstdint>
#include <string>

#include "platform/shared_segment.h"
#include "platform/wait_result.h"

namespace platform {

// One 32-bit word in a named object: bit 0 is the signalled state, the other bits count the Sets. A waiter
// returns when it sees the bit or a new count, so a Set releases every thread and process that was waiting at
// that moment even when somebody resets at once. There is no lock inside: a party that dies can leave nothing held.
// Non-copyable.
class NamedEvent {
 public:
  NamedEvent() = default;
  ~NamedEvent() { close(); }
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;

  // Creates the event (non-signalled) or opens the existing one. An empty name gives an unnamed, process-private
  // event. Returns false on failure.
  bool open(const std::string& name);
  bool existed() const { return existed_; }

  // Signals the event and wakes every waiter. Returns false when the event is not open.
  bool set();
  // Clears the signalled state. Returns false when the event is not open.
  bool reset();
  // Waits up to `timeout_ms` (kWaitInfinite: forever; 0: a test) on a monotonic clock.
  // Returns signaled, timeout, or failed when the event is not open.
  WaitResult wait(uint32_t timeout_ms);

  bool is_open() const { return segment_.is_open(); }
  void close();

 private:
  SharedSegment segment_;
  bool existed_ = false;
};

}  // namespace platform
