// Manual-reset event over a futex word with a signalled bit and a generation count.
#include "platform/named_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <new>

namespace platform {
namespace {

using Word = std::atomic<uint32_t>;
static_assert(sizeof(Word) == 4 && Word::is_always_lock_free, "the event word is a plain 32-bit futex");

constexpr uint32_t kSignalled = 1;
constexpr uint32_t kGenerationStep = 2;

Word* as_word(void* p) { return static_cast<Word*>(p); }

int64_t monotonic_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void futex_wait(Word* word, uint32_t expected, int64_t timeout_ms) {
  timespec relative{};
  timespec* timeout = nullptr;
  if (timeout_ms >= 0) {
    relative.tv_sec = timeout_ms / 1000;
    relative.tv_nsec = (timeout_ms % 1000) * 1000000L;
    timeout = &relative;
  }
  // Shared futex (no PRIVATE flag): waiters in other processes map the same word. A relative FUTEX_WAIT
  // timeout runs on the monotonic clock.
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT, expected, timeout, nullptr, 0);
}

}  // namespace

bool NamedEvent::open(const std::string& name) {
  close();
  auto init = [](void* memory, std::size_t) { new (memory) Word(0); };
  if (!segment_.open_kind("event", name, sizeof(Word), init)) return false;
  existed_ = !segment_.created();
  return true;
}

bool NamedEvent::set() {
  if (!segment_.is_open()) return false;
  Word* word = as_word(segment_.data());
  uint32_t old = word->load(std::memory_order_relaxed);
  while (!word->compare_exchange_weak(old, (old + kGenerationStep) | kSignalled, std::memory_order_acq_rel)) {
  }
  ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  return true;
}

bool NamedEvent::reset() {
  if (!segment_.is_open()) return false;
  as_word(segment_.data())->fetch_and(~kSignalled, std::memory_order_acq_rel);
  return true;
}

WaitResult NamedEvent::wait(uint32_t timeout_ms) {
  if (!segment_.is_open()) return WaitResult::failed;
  Word* word = as_word(segment_.data());
  const bool forever = timeout_ms == kWaitInfinite;
  const int64_t deadline = monotonic_ms() + timeout_ms;
  uint32_t seen = word->load(std::memory_order_acquire);
  const uint32_t generation = seen & ~kSignalled;
  for (;;) {
    if (seen & kSignalled) return WaitResult::signaled;
    // A Set happened since we started, even if it was reset again before we looked.
    if ((seen & ~kSignalled) != generation) return WaitResult::signaled;
    int64_t remaining = forever ? -1 : deadline - monotonic_ms();
    if (!forever && remaining <= 0) return WaitResult::timeout;
    futex_wait(word, seen, remaining);
    seen = word->load(std::memory_order_acquire);
  }
}

void NamedEvent::close() {
  segment_.close();
  existed_ = false;
}

}  // namespace platform
