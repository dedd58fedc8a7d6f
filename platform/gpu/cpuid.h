// The CPUID instruction behind a replaceable function, so processor tests can run any signature and brand text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform::gpu {

struct CpuidRegisters {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

// Answers one CPUID leaf (sub-leaf 0).
using CpuidFunction = std::function<CpuidRegisters(uint32_t leaf)>;

// Executes CPUID on this processor. Returns all zero registers where the instruction is not available.
CpuidRegisters native_cpuid(uint32_t leaf);

// A stand-in processor: leaf 0 reports basic leaf 1, leaf 1 gives `signature` in EAX, and the extended leaves
// 0x80000002..4 spell `brand` (cut at 48 bytes). An empty brand reports no brand leaves.
CpuidFunction emulated_cpuid(uint32_t signature, const std::string& brand);

}  // namespace platform::gpu
