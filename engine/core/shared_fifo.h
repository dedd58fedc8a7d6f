// The one way the engine makes a FIFO a parent named: its channel FIFOs and every module's data FIFOs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace libutilos {
class FifoStream;
}

namespace zovcore {

// Makes the FIFO `name` in shared mode and creates (or opens) its buffer of `size` bytes with `entries` entries.
// Throws the FIFO's own smart::module_error when no buffer can be mapped, and smart::module_error (tag, what +
// " cannot be created", name) when the FIFO refuses (its objects cannot be made, or the size is out of range).
std::shared_ptr<libutilos::FifoStream> make_shared_fifo(const std::string& name, int32_t size, uint32_t entries,
                                                        const char* tag, const char* what);

}  // namespace zovcore
