// Named mutex with the Windows semantics the callers rely on (CreateMutexA, WaitForSingleObject, ReleaseMutex).
#pragma once
#include <cstdint>
#include <string>

#include "platform/shared_segment.h"
#include "platform/wait_result.h"

namespace platform {

// Recursive per thread; releasing a mutex the caller does not own is refused; a mutex whose owner died (process
// or thread) is handed to the next waiter as acquired with WaitResult::abandoned. Backed by a process-shared,
// robust, recursive pthread mutex inside a named object. Non-copyable.
class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex() { close(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex (not owned) or opens the existing one. An empty name gives an unnamed, process-private
  // mutex. Returns false on failure.
  bool open(const std::string& name);
  // True when open() found the named mutex already there (ERROR_ALREADY_EXISTS).
  bool existed() const { return existed_; }

  // Waits up to `timeout_ms` (kWaitInfinite: forever; 0: a single try) on a monotonic clock.
  // Returns signaled or abandoned when the caller now owns the mutex, timeout, or failed. A mutex whose owner died
  // is usable again when this returns abandoned.
  WaitResult lock(uint32_t timeout_ms = kWaitInfinite);
  // As lock(), for a caller that repairs what a dead owner left half done: on abandoned the mutex stays marked as
  // left by a dead owner until the caller calls mark_consistent(), so that when the caller dies too before that
  // (in the middle of its repair), the next owner is told again and repairs again. The caller must call
  // mark_consistent() before unlock(): unlocked while so marked, the mutex could never be taken again.
  WaitResult lock_for_repair(uint32_t timeout_ms);
  // Ends the mark of a dead owner on a mutex the caller took with lock_for_repair(). Returns false when there was
  // none or the caller does not own the mutex.
  bool mark_consistent();
  // Releases one level of ownership. Returns false when the caller does not own the mutex.
  bool unlock();

  bool is_open() const { return segment_.is_open(); }
  void close();

 private:
  SharedSegment segment_;
  bool existed_ = false;
};

}  // namespace platform
