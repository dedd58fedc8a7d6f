// Every source the hardware checker asks about the machine, gathered in one settable struct.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/gpu/cpuid.h"
#include "platform/gpu/mfx_functions.h"
#include "platform/gpu/pci_display_survey.h"
#include "platform/gpu/system_facts.h"
#include "platform/gpu/va_decoders.h"

namespace platform::gpu {

struct GpuEnvironment {
  PciSurveySources pci;                              // display adapters
  VaSources va;                                      // video decoders
  std::string cuda_library = "libcuda.so.1";         // CUDA driver
  std::string nvcuvid_library = "libnvcuvid.so.1";   // NVIDIA video decoder
  std::string nvcuvenc_library = "libnvcuvenc.so.1";  // legacy NVIDIA encoder (no Linux driver ships one)
  std::string nvencode_library = "libnvidia-encode.so.1";  // NVIDIA hardware encoder
  std::string opencl_library = "libOpenCL.so.1";     // OpenCL ICD loader
  std::string registry_root;                         // registry store root; empty: the store's default
  int windows_version_code = kModernWindowsVersionCode;  // GetOSVersionCode answer
  std::function<uint64_t()> physical_memory;         // bytes of physical memory
  CpuidFunction cpuid;                               // the processor's CPUID
  const MfxFunctions* mfx = nullptr;                 // Intel Media SDK dispatcher

  // The real machine: sysfs, /dev/dri, the Linux library names, this processor, libmfx.
  GpuEnvironment();

  // The real machine with the overrides named by ZOV_CHECK_* environment variables applied (paths of fake trees and
  // libraries, version code, memory size, a stand-in processor); see docs/checker-linux.md for the list.
  static GpuEnvironment from_process_environment();
};

}  // namespace platform::gpu
