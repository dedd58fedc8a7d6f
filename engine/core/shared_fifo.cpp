// Making a shared FIFO with an error that names it.
#include "engine/core/shared_fifo.h"

#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

namespace zovcore {

std::shared_ptr<libutilos::FifoStream> make_shared_fifo(const std::string& name, int32_t size, uint32_t entries,
                                                        const char* tag, const char* what) {
  auto fifo = std::make_shared<libutilos::FifoStream>(name.c_str(), true);
  if (!fifo->CreateShared(static_cast<uint32_t>(size), entries))
    throw smart::module_error(tag, (std::string(what) + " cannot be created").c_str()) << name.c_str();
  return fifo;
}

}  // namespace zovcore
