// Physical memory size through sysinfo(2).
#include "platform/gpu/system_facts.h"

#include <sys/sysinfo.h>

namespace platform::gpu {

uint64_t physical_memory_bytes() {
  struct sysinfo info {};
  if (sysinfo(&info) != 0) return 0;
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

}  // namespace platform::gpu
