// Both display surveys over the PCI display devices, and the CUDA capability pass over the filled entries.
#include "checker/card_survey.h"

#include <cstring>
#include <vector>

#include "checker/check_logger.h"
#include "checker/check_records.h"
#include "checker/intel_check.h"
#include "checker/nvidia_check.h"
#include "checker/vendor_counts.h"
#include "platform/gpu/pci_display_survey.h"

namespace zov_check {
namespace {

// Case-sensitive substring test.
bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// Writes the CUDA compute capability into every filled entry whose description contains a CUDA device's name.
void fill_cuda_capabilities(CheckerContext& context, uint8_t* entries, int filled) {
  static constexpr LogTag kTag{"GetVideoCardInfoEx", 1};
  NvidiaState& nvidia = context.nvidia;
  // Nothing is written when the CUDA libraries cannot be loaded or cuInit fails, so capability
  // fields stay as zeroed by the fill pass.
  if (!LoadCudaLibraries(context) || nvidia.cuInit(0) != platform::gpu::cuda::kSuccess) return;
  int device_count = 0;
  nvidia.cuDeviceGetCount(&device_count);
  // The reported count is capped before the loop so a large driver answer cannot drive the walk
  // past kMaxGpuDevices.
  device_count = bounded_count(device_count, kMaxGpuDevices, kTag.tag, "CUDA device count");
  for (int device = 0; device < device_count; ++device) {
    // One byte above the 260 passed to the driver, zero-filled, keeping the name terminated.
    char name[261] = {};
    // A device whose name cannot be read is skipped; the others are still matched.
    if (nvidia.cuDeviceGetName(name, 260, device) != platform::gpu::cuda::kSuccess) continue;
    for (int i = 0; i < filled; ++i) {
      uint8_t* entry = entries + static_cast<size_t>(i) * card_entry::kSize;
      const char* description = reinterpret_cast<const char*>(entry + card_entry::kDescriptionOffset);
      // Matching is by substring of the entry's description, so two cards with the same name both
      // match each device, and the last device matched leaves its capability in both entries.
      if (std::strstr(description, name) == nullptr) continue;
      int major = 0;
      int minor = 0;
      if (nvidia.cuDeviceComputeCapability(&major, &minor, device) == platform::gpu::cuda::kSuccess) {
        char capability[card_entry::kCapabilitySize] = {};
        // For example major 8 and minor 6 give "8.6"; snprintf cuts the text to the field size.
        std::snprintf(capability, sizeof capability, "%d.%d", major, minor);
        put_text(entry + card_entry::kCapabilityOffset, card_entry::kCapabilitySize, capability);
      }
      // The driver version may fill its field without a NUL.
      const std::string driver_version(
          reinterpret_cast<const char*>(entry + card_entry::kDriverVersionOffset),
          strnlen(reinterpret_cast<const char*>(entry + card_entry::kDriverVersionOffset),
                  card_entry::kDriverVersionSize));
      // One log line per matching device and entry, even when the capability query failed and the
      // field is still empty.
      CheckLog(kTag, " %s  - %s - %s", description, driver_version.c_str(),
               reinterpret_cast<const char*>(entry + card_entry::kCapabilityOffset));
    }
  }
}

}  // namespace

void DetectAllVideoCardInfos(CheckerContext& context) {
  static constexpr LogTag kTag{"DetectAllVideoCardInfos", 1};
  // The controller list is rebuilt on every call, so repeated surveys do not duplicate entries.
  context.video_controllers.clear();
  context.display_devices_read = platform::gpu::survey_display_devices(context.env.pci, &context.display_devices);
  for (const auto& device : context.display_devices) {
    // Controllers are copied from whatever the survey put in display_devices, whether or not it
    // reported the list as read.
    context.video_controllers.push_back(VideoControllerInfo{device.description, device.driver_version});
  }
  for (const VideoControllerInfo& controller : context.video_controllers) {
    CheckLog(kTag, "%s %s", controller.Name.c_str(), controller.DriverVersion.c_str());
  }
}

std::string GetDriverVersionByName(const CheckerContext& context, const std::string& text) {
  for (const VideoControllerInfo& controller : context.video_controllers) {
    // First match wins, by substring of the controller name.
    if (controller.Name.find(text) != std::string::npos) return controller.DriverVersion;
  }
  return {};
}

void UpdateVendorFlags(CheckerContext& context, const std::string& description) {
  // Bits are only ORed in, never cleared, so flags from earlier entries stay set.
  if (contains(description, "NVIDIA")) context.vendor_flags |= kVendorNvidia;
  if (contains(description, "ATI") || contains(description, "AMD")) context.vendor_flags |= kVendorAmd;
  if (contains(description, "Intel")) context.vendor_flags |= kVendorIntel;
}

int GetVideoCardInfoEx(CheckerContext& context, uint8_t* entries, int* count) {
  static constexpr LogTag kTag{"GetVideoCardInfoEx", 1};
  // Without a read survey neither pass runs, and *count is not written.
  if (!context.display_devices_read) return 0;
  const std::vector<platform::gpu::PciDisplayDevice>& devices = context.display_devices;

  if (entries == nullptr) {
    *count = 0;
    for (const auto& device : devices) {
      if (device.enabled) ++*count;
    }
    CheckLog(kTag, " Cards = %d, Enables = %d", static_cast<int>(devices.size()), *count);
    return 1;
  }

  // A negative slot count is treated as zero, so nothing is zeroed or filled.
  const int capacity = *count > 0 ? *count : 0;
  std::memset(entries, 0, static_cast<size_t>(capacity) * card_entry::kSize);
  int filled = 0;
  int nvidia = 0;
  for (const auto& device : devices) {
    if (filled >= capacity) break;
    if (!device.enabled) continue;  // a disabled device keeps its position; the next one does not take it
    uint8_t* entry = entries + static_cast<size_t>(filled) * card_entry::kSize;
    // The stored index is the device's survey position, not its slot number, so gaps from disabled
    // devices stay visible.
    put_i32_le(entry + card_entry::kIndexOffset, device.position);
    // A longer description is cut to the field: it comes from outside (pci.ids, a driver's package), and one
    // device's overlong name must not hide the devices behind it from the parent.
    put_text(entry + card_entry::kDescriptionOffset, card_entry::kDescriptionLimit - 1, device.description);
    // The description is read back from the entry so vendor tests and the driver lookup work on
    // the same cut text the parent receives.
    const std::string description(reinterpret_cast<const char*>(entry + card_entry::kDescriptionOffset));
    CheckLog(kTag, " - %s", description.c_str());
    if (contains(description, "NVIDIA")) {
      ++nvidia;
    } else if (contains(description, "Intel")) {
      // An Intel device is kept when the Media SDK test passes for the CPU or its name contains
      // one of the two listed words; the test reads *context.intel_cpu on every Intel entry.
      const bool listed = IsIntelMediaSDKSupport(context, *context.intel_cpu) || contains(description, "Iris") ||
                          contains(description, "HD Graphics 5000");
      if (!listed) break;  // the walk ends here; this entry keeps only its index and description
    }
    // Reached for every kept entry, including non-NVIDIA, non-Intel ones.
    UpdateVendorFlags(context, description);
    put_text(entry + card_entry::kDriverVersionOffset, card_entry::kDriverVersionSize,
             GetDriverVersionByName(context, description));
    // Only fully written entries are counted, so the CUDA pass never looks at the entry where an
    // unlisted Intel device ended the walk.
    ++filled;
  }
  // The CUDA pass runs only when at least one kept description named NVIDIA.
  if (nvidia > 0) fill_cuda_capabilities(context, entries, filled);
  return 1;
}

}  // namespace zov_check
