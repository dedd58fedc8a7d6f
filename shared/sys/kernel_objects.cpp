// Mapping of a FIFO's control block.
#include "shared/sys/kernel_objects.h"

namespace libutilos {

bool SysMem::Map(const std::string& name, uint32_t size) {
  mapping_.close();
  size_ = size;
  return mapping_.open(name, size);
}

}  // namespace libutilos
