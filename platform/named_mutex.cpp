// Robust, process-shared, recursive pthread mutex in a named object.
#include "platform/named_mutex.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

namespace platform {
namespace {

// The segment's data holds the pthread mutex itself and nothing else.
pthread_mutex_t* as_mutex(void* p) { return static_cast<pthread_mutex_t*>(p); }

// Initialiser passed to open_kind: it builds the mutex in place as process-shared, robust and
// recursive.
void init_mutex(void* memory, std::size_t) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(new (memory) pthread_mutex_t, &attr);
  pthread_mutexattr_destroy(&attr);
}

// Gives an absolute CLOCK_MONOTONIC time, carrying extra nanoseconds into seconds: now 5.9 s plus
// 250 ms gives 6.15 s.
timespec deadline_after(uint32_t timeout_ms) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  now.tv_sec += timeout_ms / 1000;
  now.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (now.tv_nsec >= 1000000000L) {
    now.tv_sec += 1;
    now.tv_nsec -= 1000000000L;
  }
  return now;
}

}  // namespace

bool NamedMutex::open(const std::string& name) {
  close();
  if (!segment_.open_kind("mutex", name, sizeof(pthread_mutex_t), init_mutex)) return false;
  existed_ = !segment_.created();
  return true;
}

WaitResult NamedMutex::lock(uint32_t timeout_ms) {
  // On abandoned the mutex is made consistent at once, and the caller is still told abandoned.
  const WaitResult result = lock_for_repair(timeout_ms);
  if (result == WaitResult::abandoned) mark_consistent();
  return result;
}

WaitResult NamedMutex::lock_for_repair(uint32_t timeout_ms) {
  if (!segment_.is_open()) return WaitResult::failed;
  pthread_mutex_t* mutex = as_mutex(segment_.data());
  int rc;
  // kWaitInfinite blocks, 0 makes a single try, and any other value waits until the deadline.
  if (timeout_ms == kWaitInfinite) {
    rc = pthread_mutex_lock(mutex);
  } else if (timeout_ms == 0) {
    rc = pthread_mutex_trylock(mutex);
  } else {
    timespec deadline = deadline_after(timeout_ms);
    rc = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &deadline);
  }
  switch (rc) {
    case 0:
      return WaitResult::signaled;
    case EOWNERDEAD:
      // The previous owner died holding it: we own it now, and say so; the caller makes it usable again.
      return WaitResult::abandoned;
    case ETIMEDOUT:
    // trylock's EBUSY and clocklock's ETIMEDOUT both mean another owner still holds the mutex.
    case EBUSY:
      return WaitResult::timeout;
    default:
      return WaitResult::failed;
  }
}

bool NamedMutex::mark_consistent() {
  if (!segment_.is_open()) return false;
  return pthread_mutex_consistent(as_mutex(segment_.data())) == 0;
}

bool NamedMutex::unlock() {
  if (!segment_.is_open()) return false;
  return pthread_mutex_unlock(as_mutex(segment_.data())) == 0;
}

void NamedMutex::close() {
  segment_.close();
  // Cleared so that a closed mutex does not report the previous open as having found an existing
  // one.
  existed_ = false;
}

}  // namespace platform
