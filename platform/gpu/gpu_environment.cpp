// Defaults of the checker's machine sources and the ZOV_CHECK_* overrides.
#include "platform/gpu/gpu_environment.h"

#include <cstdlib>

namespace platform::gpu {
namespace {

// Text overrides: variable name and the field it replaces.
struct TextOverride {
  // The environment variable that is read.
  const char* variable;
  // The GpuEnvironment string member that the value replaces, applied as environment.*field.
  std::string GpuEnvironment::*field;
};

// Treats an unset variable and one set to empty text alike and returns nullptr for both, so an
// empty value never overrides a default.
const char* variable_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

// Binds the callable sources to the real machine; the paths and library names take their member
// defaults.
GpuEnvironment::GpuEnvironment()
    : physical_memory(physical_memory_bytes), cpuid(native_cpuid), mfx(&system_mfx_functions()) {}

GpuEnvironment GpuEnvironment::from_process_environment() {
  GpuEnvironment environment;
  // Built once and shared by every call.
  static const TextOverride kLibraryOverrides[] = {
      {"ZOV_CHECK_LIB_CUDA", &GpuEnvironment::cuda_library},
      {"ZOV_CHECK_LIB_NVCUVID", &GpuEnvironment::nvcuvid_library},
      {"ZOV_CHECK_LIB_NVCUVENC", &GpuEnvironment::nvcuvenc_library},
      {"ZOV_CHECK_LIB_NVENCODE", &GpuEnvironment::nvencode_library},
      {"ZOV_CHECK_LIB_OPENCL", &GpuEnvironment::opencl_library},
      {"ZOV_CHECK_REGISTRY_ROOT", &GpuEnvironment::registry_root},
  };
  // For example, with ZOV_CHECK_LIB_CUDA=/tmp/libfake.so, cuda_library becomes that path; unset
  // variables leave the default.
  for (const TextOverride& entry : kLibraryOverrides) {
    if (const char* value = variable_value(entry.variable)) environment.*entry.field = value;
  }
  // Fields inside the nested pci and va structs cannot be reached through a pointer to a
  // GpuEnvironment member, so they are set one by one.
  if (const char* value = variable_value("ZOV_CHECK_SYSFS_ROOT")) environment.pci.sysfs_root = value;
  if (const char* value = variable_value("ZOV_CHECK_PCI_IDS")) environment.pci.pci_ids_path = value;
  if (const char* value = variable_value("ZOV_CHECK_KERNEL_RELEASE")) environment.pci.kernel_release_path = value;
  if (const char* value = variable_value("ZOV_CHECK_DRI_ROOT")) environment.va.dri_root = value;
  if (const char* value = variable_value("ZOV_CHECK_LIB_VA")) environment.va.va_library = value;
  if (const char* value = variable_value("ZOV_CHECK_LIB_VA_DRM")) environment.va.va_drm_library = value;
  if (const char* value = variable_value("ZOV_CHECK_OS_VERSION_CODE")) {
    // atoi yields 0 for text that is not a number.
    environment.windows_version_code = std::atoi(value);
  }
  if (const char* value = variable_value("ZOV_CHECK_MEMORY_BYTES")) {
    // Parsed as decimal: text that is not a number gives 0, and 8589934592 gives 8 GiB.
    const uint64_t bytes = std::strtoull(value, nullptr, 10);
    // The lambda keeps its own copy of the parsed value.
    environment.physical_memory = [bytes] { return bytes; };
  }
  if (const char* value = variable_value("ZOV_CHECK_CPU_SIGNATURE")) {
    // Read with getenv directly, so an empty or unset brand is kept as empty text and gives the
    // processor no brand leaves; a brand set without a signature changes nothing.
    const char* brand = std::getenv("ZOV_CHECK_CPU_BRAND");
    // Parsed as hex: "306C3" and "0x306C3" both give 0x306C3.
    environment.cpuid = emulated_cpuid(static_cast<uint32_t>(std::strtoul(value, nullptr, 16)),
                                       brand != nullptr ? brand : "");
  }
  return environment;
}

}  // namespace platform::gpu
