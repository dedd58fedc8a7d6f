// NVIDIA check: the CUDA device choice, the encoder bit and the simpler fallback test on device 0.
#pragma once

#include <cstdint>
#include <string>

#include "checker/checker_context.h"

namespace zov_check {

// cudaStatus codes.
constexpr int32_t kCudaOk = 0;
constexpr int32_t kCudaLibrariesMissing = 4;
constexpr int32_t kCudaDecoderMissing = 5;
constexpr int32_t kCudaEntryPointMissing = 6;
constexpr int32_t kCudaInitFailed = 7;
constexpr int32_t kCudaNoContext = 10;
constexpr int32_t kCudaNoCapability = 11;

// modeType bits.
constexpr int32_t kCudaModeUsable = 0x38;
constexpr int32_t kCudaModeEncoder = 0x40;

// The device chosen by gpuGetMaxGflopsGLDeviceIdDRV.
struct CudaDetectInfo {
  bool found = false;
  int32_t index = 0;
  int32_t perf = 0;
  int32_t major = 0;
  int32_t minor = 0;
  std::string name;
};

// Loads the CUDA driver and decoder libraries (kept loaded) and resolves their entry points. Returns 1 when every
// required one is there, else 0.
int LoadCudaLibraries(CheckerContext& context);

// Loads the legacy encoder library (kept loaded). Returns 1 when all nine of its entry points resolve, else 0.
int LoadNvcuvencLibrary(CheckerContext& context);

// Logs a driver API error with its name at level 0.
void checkCudaErrors(int32_t code, int line);

// Name of a CUresult code, or "CUDA_ERROR not found!".
const char* cuda_error_name(int32_t code);

// Cores per multiprocessor of an SM version; 192 (with a log line) for one the table does not know.
int ConvertSMVer2CoresDRV(int major, int minor);

// Picks the fastest eligible CUDA device. Needs LoadCudaLibraries to have succeeded.
CudaDetectInfo gpuGetMaxGflopsGLDeviceIdDRV(CheckerContext& context);

// The "cuda" check: returns cudaStatus and sets *mode_type and *dev_cap. The first call decides; later calls
// return the stored status and modeType with devCap 0.
int32_t DetectVideoCard_CUDA(CheckerContext& context, int32_t* mode_type, int32_t* dev_cap);

// The fallback test on device 0; stores its own first result likewise.
int32_t DetectVideoCard_CUDA_Early_Version(CheckerContext& context, int32_t* mode_type, int32_t* dev_cap);

}  // namespace zov_check
