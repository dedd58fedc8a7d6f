// Kernel thread ids through gettid.
#include "platform/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

uint32_t current_thread_id() {
  // Cached per thread: the id never changes and the engine asks for it on every lock.
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

}  // namespace platform
