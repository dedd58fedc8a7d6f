// Reserved address ranges committed on demand (stands in for VirtualAlloc/VirtualFree).
#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// The system page size in bytes.
uint32_t page_size();

// Reserves `size` bytes of address space that is not accessible until committed. Returns nullptr on failure.
void* reserve_range(std::size_t size);

// Makes [address, address + size) readable and writable (zero-filled on first touch). Returns false on failure.
bool commit_range(void* address, std::size_t size);

// Gives the pages back to the system and makes the range inaccessible again; the reservation stays.
void decommit_range(void* address, std::size_t size);

// Ends a reservation made by reserve_range.
void release_range(void* address, std::size_t size);

}  // namespace platform
