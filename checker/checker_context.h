// Everything one run of the checker remembers: the machine sources, the survey results and each check's stored
// answer. Every check keeps its first result for the rest of the run, so a repeated command word repeats it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu/cuda_driver_types.h"
#include "platform/gpu/dynamic_library.h"
#include "platform/gpu/gpu_environment.h"
#include "platform/gpu/opencl_types.h"
#include "platform/gpu/pci_display_survey.h"

namespace zov_check {

// VendorFlags bits, set only by the fill pass of the card survey.
constexpr uint32_t kVendorNvidia = 1;
constexpr uint32_t kVendorAmd = 2;
constexpr uint32_t kVendorIntel = 4;

// One display controller as the system lists it: name and driver version.
struct VideoControllerInfo {
  std::string Name;
  std::string DriverVersion;
};

// The processor test's findings (see intel_check.h).
struct IntelCPUInfo {
  int32_t nProcessorSignature = -1;
  bool supported = false;
  std::string strCPUBrand;
};

// CUDA driver, decoder and encoder libraries and the stored answer of the "cuda" check.
struct NvidiaState {
  platform::gpu::DynamicLibrary cuda;
  platform::gpu::DynamicLibrary nvcuvid;
  platform::gpu::DynamicLibrary nvcuvenc;
  platform::gpu::DynamicLibrary nvencode;
  platform::gpu::cuda::InitFunction cuInit = nullptr;
  platform::gpu::cuda::DeviceGetCountFunction cuDeviceGetCount = nullptr;
  platform::gpu::cuda::DeviceGetNameFunction cuDeviceGetName = nullptr;
  platform::gpu::cuda::DeviceComputeCapabilityFunction cuDeviceComputeCapability = nullptr;
  platform::gpu::cuda::DeviceGetAttributeFunction cuDeviceGetAttribute = nullptr;
  platform::gpu::cuda::DriverGetVersionFunction cuDriverGetVersion = nullptr;
  bool detect_done = false;
  int32_t stored_status = 0;
  int32_t stored_mode_type = 0;
  bool early_done = false;
  int32_t early_status = 0;
  int32_t early_mode_type = 0;
};

// The stored answer of the "dxva" check.
struct DxvaState {
  bool done = false;
  int32_t status = 0;
  int32_t bits = 0;
};

// OpenCL loader (stays loaded after the check) and the stored answer of the "aticodec" check.
struct AtiState {
  platform::gpu::DynamicLibrary opencl;
  bool done = false;
  int32_t filter_type = 0;
};

// Intel Media SDK session state; the session stays open until the run ends.
struct IntelMediaState {
  uint32_t implementation = 0;
  platform::gpu::MfxSessionHandle session = nullptr;
  bool done = false;
  int32_t mode_type = 0;
};

struct CheckerContext {
  explicit CheckerContext(platform::gpu::GpuEnvironment environment);
  ~CheckerContext();
  CheckerContext(const CheckerContext&) = delete;
  CheckerContext& operator=(const CheckerContext&) = delete;

  platform::gpu::GpuEnvironment env;
  uint32_t vendor_flags = 0;
  bool card_survey_done = false;
  // The display devices, surveyed once per run by DetectAllVideoCardInfos; every later user reads this survey.
  // display_devices_read is false when the device list could not be read (or was not surveyed yet).
  bool display_devices_read = false;
  std::vector<platform::gpu::PciDisplayDevice> display_devices;
  std::vector<VideoControllerInfo> video_controllers;
  // Made by run_checker once the FIFO is set up and dropped at the end of the run; the card survey's fill pass and
  // check_intelcodec work on it.
  std::unique_ptr<IntelCPUInfo> intel_cpu;
  NvidiaState nvidia;
  DxvaState dxva;
  AtiState ati;
  IntelMediaState intel_media;
};

// The version code of Windows Vista: every check that cares only asks whether GetOSVersionCode lies below it.
constexpr int kVistaVersionCode = 8;

// GetOSVersionCode: the Windows version code the machine answers (below kVistaVersionCode means before Vista).
int GetOSVersionCode(const CheckerContext& context);

}  // namespace zov_check
