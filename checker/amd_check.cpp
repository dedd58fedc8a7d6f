// Registry look-up of the AMD server and the OpenCL device queries.
#include "checker/amd_check.h"

#include <cstring>
#include <vector>

#include "checker/check_logger.h"
#include "checker/vendor_counts.h"
#include "platform/registry/registry_store.h"

namespace zov_check {
namespace {

namespace cl = platform::gpu::opencl;

// The registry text must fit this many bytes with its terminating NUL: a 259-character path (260
// bytes) passes, a 260-character one (261 bytes) is rejected.
constexpr size_t kRegistryValueLimit = 260;  // bytes of the value, its NUL included
constexpr size_t kVendorLimit = 100;
constexpr const char* kAmdPlatformVendor = "Advanced Micro Devices, Inc.";
constexpr cl::Uint kDeviceQueryA = 0x10010;
constexpr cl::Uint kDeviceQueryB = 0x10011;

// An empty registry_root means the store comes from the process environment; otherwise the store
// is opened at that root.
platform::RegistryStore registry_store(const CheckerContext& context) {
  if (context.env.registry_root.empty()) return platform::RegistryStore::from_environment();
  return platform::RegistryStore(context.env.registry_root);
}

}  // namespace

const char kAtiComServerKey[] = "CLSID\\{758C0F02-DF95-11D2-8E75-00104B93CF06}\\InprocServer32";

std::string get_ati_com_server_path(CheckerContext& context) {
  platform::RegistryValue value;
  // Reads the key's unnamed (default) value, the empty value name, from the classes root; any
  // status other than ok gives "".
  if (platform::read_registry_value(registry_store(context), platform::RegistryHive::classes_root, kAtiComServerKey,
                                    "", &value) != platform::RegistryStatus::ok) {
    return {};
  }
  // Only a string value within kRegistryValueLimit is considered; other value types or an overlong
  // path give "" without trying to load anything.
  if (value.type != platform::RegistryValueType::string || value.text.size() + 1 > kRegistryValueLimit) return {};
  return platform::gpu::can_load_library(value.text) ? value.text : std::string();
}

std::string try_get_ati_com_server_path(CheckerContext& context) {
  try {
    return get_ati_com_server_path(context);
  } catch (...) {
    return {};
  }
}

int32_t detect_ati_filter_type(CheckerContext& context) {
  AtiState& state = context.ati;
  if (state.done) return state.filter_type;
  // The flag is set before any test, so a failed probe is not retried: later calls return
  // state.filter_type, which this call leaves unchanged on every early return of 0.
  state.done = true;
  if (try_get_ati_com_server_path(context).empty()) return 0;

  // The OpenCL library is opened only once per state, from env.opencl_library; a failed open or
  // any of the four missing entry points ends the check with 0.
  if (!state.opencl.is_open() && !state.opencl.open(context.env.opencl_library)) return 0;
  cl::GetPlatformIdsFunction get_platform_ids = nullptr;
  cl::GetPlatformInfoFunction get_platform_info = nullptr;
  cl::GetDeviceIdsFunction get_device_ids = nullptr;
  cl::GetDeviceInfoFunction get_device_info = nullptr;
  if (!state.opencl.resolve("clGetPlatformIDs", &get_platform_ids) ||
      !state.opencl.resolve("clGetPlatformInfo", &get_platform_info) ||
      !state.opencl.resolve("clGetDeviceIDs", &get_device_ids) ||
      !state.opencl.resolve("clGetDeviceInfo", &get_device_info)) {
    return 0;
  }

  static constexpr const char* kTag = "detect_ati_filter_type";
  // Asking for fewer platforms or devices than there are is allowed: the library then gives the first ones.
  cl::Uint platform_count = 0;
  // The first call only counts platforms; zero platforms is treated like a failure.
  if (get_platform_ids(0, nullptr, &platform_count) != cl::kSuccess || platform_count == 0) return 0;
  platform_count = static_cast<cl::Uint>(bounded_count(platform_count, kMaxOpenClPlatforms, kTag, "platform count"));
  // The vector is sized to the bounded count, so the second call fills exactly that many ids.
  std::vector<cl::PlatformId> platforms(platform_count);
  if (get_platform_ids(platform_count, platforms.data(), nullptr) != cl::kSuccess) return 0;

  cl::PlatformId chosen = nullptr;
  for (cl::PlatformId platform : platforms) {
    // One byte more than the query may write and zero-filled, so the vendor text stays
    // NUL-terminated even at 100 bytes.
    char vendor[kVendorLimit + 1] = {};
    if (get_platform_info(platform, cl::kPlatformVendor, kVendorLimit, vendor, nullptr) != cl::kSuccess) return 0;
    // Each platform becomes the candidate in turn, so when no vendor equals kAmdPlatformVendor the
    // last platform listed is used; any failed vendor query ends the check with 0.
    chosen = platform;
    if (std::strcmp(vendor, kAmdPlatformVendor) == 0) break;
  }

  cl::Uint cpu_devices = 0;
  cl::Uint all_devices = 0;
  if (get_device_ids(chosen, cl::kDeviceTypeCpu, 0, nullptr, &cpu_devices) != cl::kSuccess) return 0;
  if (get_device_ids(chosen, cl::kDeviceTypeAll, 0, nullptr, &all_devices) != cl::kSuccess) return 0;
  if (all_devices <= cpu_devices) return 0;  // no GPU among them: the GPU query would fail
  // The GPU count is derived from the two counts: 3 devices in all with 1 CPU gives 2, then
  // bounded by kMaxGpuDevices.
  const auto gpu_devices =
      static_cast<cl::Uint>(bounded_count(all_devices - cpu_devices, kMaxGpuDevices, kTag, "GPU device count"));
  std::vector<cl::DeviceId> devices(gpu_devices);
  if (get_device_ids(chosen, cl::kDeviceTypeGpu, gpu_devices, devices.data(), nullptr) != cl::kSuccess) return 0;

  uint32_t first = 0;
  uint32_t second = 0;
  // Only the first GPU is asked; each of the two device-info answers is read into a 32-bit value.
  if (get_device_info(devices[0], kDeviceQueryA, sizeof first, &first, nullptr) != cl::kSuccess) return 0;
  if (get_device_info(devices[0], kDeviceQueryB, sizeof second, &second, nullptr) != cl::kSuccess) return 0;
  // Both answers must be nonzero to store kAtiFilterType; otherwise the stored value is returned
  // unchanged.
  if (first != 0 && second != 0) state.filter_type = kAtiFilterType;
  return state.filter_type;
}

int32_t get_ati_filter_type(CheckerContext& context) {
  try {
    const int32_t value = detect_ati_filter_type(context);
    CheckLog(LogTag{"get_ati_filter_type", 1}, "filter_type %d", value);
    return value;
  } catch (...) {
    return 0;
  }
}

}  // namespace zov_check
