// Facts about the running system that the checker asks Windows for: the version code and the memory size.
#pragma once

#include <cstdint>

namespace platform::gpu {

// The version code a Windows system from Vista on reports (every code from 8 up means "Vista or later").
// A Linux system answers like a current Windows one.
constexpr int kModernWindowsVersionCode = 13;

// Total physical memory in bytes (GlobalMemoryStatusEx stand-in). Returns 0 when the system will not tell.
uint64_t physical_memory_bytes();

}  // namespace platform::gpu
