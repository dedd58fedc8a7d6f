// Reserve/commit over mmap and mprotect.
#include "platform/virtual_memory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

uint32_t page_size() {
  // Asked of the system once and kept in a function-local static.
  static const uint32_t size = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void* reserve_range(std::size_t size) {
  if (size == 0) return nullptr;
  // PROT_NONE with MAP_NORESERVE takes address space only; any touch faults until commit_range
  // makes pages accessible.
  void* p = ::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool commit_range(void* address, std::size_t size) {
  return ::mprotect(address, size, PROT_READ | PROT_WRITE) == 0;
}

// On a private anonymous mapping MADV_DONTNEED drops the pages, so a later commit reads zeros;
// mprotect then makes the range fault again.
void decommit_range(void* address, std::size_t size) {
  ::madvise(address, size, MADV_DONTNEED);
  ::mprotect(address, size, PROT_NONE);
}

void release_range(void* address, std::size_t size) {
  if (address) ::munmap(address, size);
}

}  // namespace platform
