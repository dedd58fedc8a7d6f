// The CLock acquire and release protocol.
#include "shared/sys/locks.h"

#include "platform/thread.h"

void CLock::Acquire() {
  const uint32_t me = platform::current_thread_id();
  // A thread sees its own id in owner_thread only while it owns the lock, so this test needs no lock itself.
  if (owner_thread_ != me) {
    Lock();
    owner_thread_ = me;
    depth_ = 0;
  }
  ++depth_;
}

void CLock::Release() {
  if (owner_thread_ != platform::current_thread_id()) return;
  if (--depth_ == 0) {
    owner_thread_ = 0;
    Unlock();
  }
}
