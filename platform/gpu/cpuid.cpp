// CPUID through the compiler's <cpuid.h>, and a table-driven stand-in processor.
#include "platform/gpu/cpuid.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace platform::gpu {

CpuidRegisters native_cpuid(uint32_t leaf) {
  // Zero-initialized by its member defaults, so on a build that is not x86 every register reads 0.
  CpuidRegisters registers;
#if defined(__i386__) || defined(__x86_64__)
  // Sub-leaf 0 is always requested, matching what a CpuidFunction answers.
  __cpuid_count(leaf, 0, registers.eax, registers.ebx, registers.ecx, registers.edx);
#endif
  return registers;
}

CpuidFunction emulated_cpuid(uint32_t signature, const std::string& brand) {
  char brand_bytes[48] = {};
  // Copies at most 48 bytes and leaves the rest zero, so a 39-character brand has zeros in bytes
  // 39 to 47.
  std::memcpy(brand_bytes, brand.data(), brand.size() < sizeof brand_bytes ? brand.size() : sizeof brand_bytes);
  const bool has_brand = !brand.empty();
  // The string keeps all 48 bytes, zeros included, so each brand leaf can always read its full 16
  // bytes.
  std::string stored(brand_bytes, sizeof brand_bytes);
  return [signature, has_brand, stored](uint32_t leaf) {
    CpuidRegisters registers;
    if (leaf == 0) {
      // Reports leaf 1 as the highest basic leaf.
      registers.eax = 1;
    } else if (leaf == 1) {
      registers.eax = signature;
    } else if (leaf == 0x80000000u) {
      // This is the highest extended leaf: 0x80000004 exposes the three brand leaves, and
      // 0x80000000 reports none.
      registers.eax = has_brand ? 0x80000004u : 0x80000000u;
    } else if (has_brand && leaf >= 0x80000002u && leaf <= 0x80000004u) {
      // Each leaf carries 16 bytes, so leaf 0x80000003 reads bytes 16 to 31.
      const char* part = stored.data() + (leaf - 0x80000002u) * 16;
      std::memcpy(&registers.eax, part, 4);
      std::memcpy(&registers.ebx, part + 4, 4);
      std::memcpy(&registers.ecx, part + 8, 4);
      std::memcpy(&registers.edx, part + 12, 4);
    }
    return registers;
  };
}

}  // namespace platform::gpu
