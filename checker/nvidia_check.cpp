// CUDA library presence test, device benchmark, encoder decision and the early fallback.
#include "checker/nvidia_check.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "checker/card_survey.h"
#include "checker/check_logger.h"
#include "checker/vendor_counts.h"

namespace zov_check {
namespace {

namespace cuda = platform::gpu::cuda;

// Entry points of the CUDA driver library that take part in the presence test. The Direct3D 9 interop functions
// exist only in the Windows driver, so a Linux driver is not asked for them.
struct CudaEntryPoint {
  // Entry point name looked up in the CUDA driver library by LoadCudaLibraries.
  const char* name;
  // When true, LoadCudaLibraries returns 0 if the name does not resolve; false entries are listed
  // but never checked.
  bool required;
};
// Walked in order by LoadCudaLibraries, which stops at the first required name that does not
// resolve, so the order decides which missing symbol ends the test.
constexpr CudaEntryPoint kCudaEntryPoints[] = {
    {"cuInit", true}, {"cuMemAllocHost", true}, {"cuMemFreeHost", true}, {"cuMemcpyDtoH", true},
    {"cuD3D9GetDevice", false}, {"cuD3D9CtxCreate", false}, {"cuDeviceComputeCapability", true},
    {"cuStreamDestroy", true}, {"cuCtxDestroy", true}, {"cuMemAllocPitch", true}, {"cuArrayCreate", true},
    {"cuModuleGetTexRef", false}, {"cuTexRefSetFilterMode", true}, {"cuTexRefSetArray", true},
    {"cuModuleGetFunction", true}, {"cuFuncSetBlockShape", true}, {"cuTexRefSetAddressMode", true},
    {"cuModuleLoadData", true}, {"cuCtxSynchronize", true}, {"cuParamSetSize", true}, {"cuParamSeti", true},
    {"cuParamSetf", true}, {"cuParamSetv", true}, {"cuParamSetTexRef", true}, {"cuLaunchGrid", true},
    {"cuLaunchGridAsync", true}, {"cuMemcpy2D", false}, {"cuMemcpy2DAsync", true}, {"cuArrayDestroy", false},
    {"cuMemFree", false}, {"cuModuleUnload", false}, {"cuModuleLoad", false}, {"cuModuleLoadFatBinary", true},
    {"cuTexRefDestroy", true}, {"cuTexRefSetFlags", true}, {"cuTexRefSetFormat", true}, {"cuMemGetInfo", true},
    {"cuDeviceGet", true}, {"cuCtxCreate", true}, {"cuDeviceGetAttribute", true}, {"cuStreamCreate", true},
    {"cuStreamSynchronize", true}, {"cuDeviceGetCount", true}, {"cuDeviceGetName", true},
    {"cuDriverGetVersion", false}, {"cuTexRefGetAddress", true}, {"cuTexRefGetArray", true},
    {"cuTexRefGetAddressMode", true}, {"cuTexRefGetFilterMode", true}, {"cuTexRefGetFormat", true},
    {"cuTexRefGetFlags", true},
};
// Pins the table length so an added or dropped entry is noticed at compile time.
static_assert(sizeof kCudaEntryPoints / sizeof kCudaEntryPoints[0] == 51, "51 CUDA entry points");

// Every one of these must resolve in the decoder library; there is no optional flag here.
constexpr const char* kDecoderEntryPoints[] = {
    "cuvidCreateDecoder",     "cuvidDestroyDecoder",  "cuvidMapVideoFrame", "cuvidUnmapVideoFrame",
    "cuvidCreateVideoParser", "cuvidParseVideoData", "cuvidDecodePicture", "cuvidDestroyVideoParser",
};

// Checked by LoadNvcuvencLibrary, all nine required, for the legacy encoder path.
constexpr const char* kLegacyEncoderEntryPoints[] = {
    "NVCreateEncoder", "NVRegisterCB",      "NVCreateHWEncoder", "NVEncodeFrame", "NVSetCodec",
    "NVSetParamValue", "NVGetHWEncodeCaps", "NVDestroyEncoder",  "NVGetSPSPPS",
};

struct CudaErrorName {
  const char* name;
  int32_t code;
};
// Searched linearly by cuda_error_name; the closing {nullptr, -1} pair is the end marker and its
// null name is never returned, because the loop stops on code -1.
constexpr CudaErrorName CudaErrorNameTable[] = {
    {"CUDA_SUCCESS", 0},
    {"CUDA_ERROR_INVALID_VALUE", 1},
    {"CUDA_ERROR_OUT_OF_MEMORY", 2},
    {"CUDA_ERROR_NOT_INITIALIZED", 3},
    {"CUDA_ERROR_DEINITIALIZED", 4},
    {"CUDA_ERROR_PROFILER_DISABLED", 5},
    {"CUDA_ERROR_PROFILER_NOT_INITIALIZED", 6},
    {"CUDA_ERROR_PROFILER_ALREADY_STARTED", 7},
    {"CUDA_ERROR_PROFILER_ALREADY_STOPPED", 8},
    {"CUDA_ERROR_NO_DEVICE (no CUDA-capable devices were detected)", 100},
    {"CUDA_ERROR_INVALID_DEVICE (device specified is not a valid CUDA device)", 101},
    {"CUDA_ERROR_INVALID_IMAGE", 200},
    {"CUDA_ERROR_INVALID_CONTEXT", 201},
    {"CUDA_ERROR_CONTEXT_ALREADY_CURRENT", 202},
    {"CUDA_ERROR_MAP_FAILED", 205},
    {"CUDA_ERROR_UNMAP_FAILED", 206},
    {"CUDA_ERROR_ARRAY_IS_MAPPED", 207},
    {"CUDA_ERROR_ALREADY_MAPPED", 208},
    {"CUDA_ERROR_NO_BINARY_FOR_GPU", 209},
    {"CUDA_ERROR_ALREADY_ACQUIRED", 210},
    {"CUDA_ERROR_NOT_MAPPED", 211},
    {"CUDA_ERROR_NOT_MAPPED_AS_ARRAY", 212},
    {"CUDA_ERROR_NOT_MAPPED_AS_POINTER", 213},
    {"CUDA_ERROR_ECC_UNCORRECTABLE", 214},
    {"CUDA_ERROR_UNSUPPORTED_LIMIT", 215},
    {"CUDA_ERROR_CONTEXT_ALREADY_IN_USE", 216},
    {"CUDA_ERROR_INVALID_SOURCE", 300},
    {"CUDA_ERROR_FILE_NOT_FOUND", 301},
    {"CUDA_ERROR_SHARED_OBJECT_SYMBOL_NOT_FOUND", 302},
    {"CUDA_ERROR_SHARED_OBJECT_INIT_FAILED", 303},
    {"CUDA_ERROR_OPERATING_SYSTEM", 304},
    {"CUDA_ERROR_INVALID_HANDLE", 400},
    {"CUDA_ERROR_NOT_FOUND", 500},
    {"CUDA_ERROR_NOT_READY", 600},
    {"CUDA_ERROR_LAUNCH_FAILED", 700},
    {"CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES", 701},
    {"CUDA_ERROR_LAUNCH_TIMEOUT", 702},
    {"CUDA_ERROR_LAUNCH_INCOMPATIBLE_TEXTURING", 703},
    {"CUDA_ERROR_PEER_ACCESS_ALREADY_ENABLED", 704},
    {"CUDA_ERROR_PEER_ACCESS_NOT_ENABLED", 705},
    {"CUDA_ERROR_PRIMARY_CONTEXT_ACTIVE", 708},
    {"CUDA_ERROR_CONTEXT_IS_DESTROYED", 709},
    {"CUDA_ERROR_ASSERT", 710},
    {"CUDA_ERROR_UNKNOWN", 999},
    {nullptr, -1},
};
// Guards the count of 44 codes plus the end pair.
static_assert(sizeof CudaErrorNameTable / sizeof CudaErrorNameTable[0] == 45, "44 codes and the end pair");

struct SmToCores {
  int sm;
  int cores;
};
// Keyed by sm_version, major x 16 + minor: 3.5 is 0x35, 2.1 is 0x21. {-1, -1} ends the scan; an
// unknown version such as 6.0 (0x60) falls through to kDefaultCores.
constexpr SmToCores SmToCoresTable[] = {
    {0x10, 8}, {0x11, 8}, {0x12, 8}, {0x13, 8}, {0x20, 32}, {0x21, 48},
    {0x30, 192}, {0x32, 192}, {0x35, 192}, {0x50, 128}, {-1, -1},
};

constexpr int kDefaultCores = 192;
// Drivers reporting at least this version are asked for the TCC attribute; older ones fall back to
// the "Tesla" name prefix.
constexpr int kTccDriverVersion = 3020;
// 2^31 bytes of physical memory, the floor for devCap in the early test.
constexpr uint64_t kTwoGiB = 0x80000000ull;

// The TCC flag of a device; keeps its old value on old drivers for names that do not begin with "Tesla".
void read_tcc_flag(const NvidiaState& nvidia, int driver_version, const char* name, cuda::Device device, int line,
                   int* tcc) {
  // With an attribute read, tcc is overwritten each time; on old drivers it is only ever set to 1,
  // never cleared, so one Tesla device marks every later device too.
  if (driver_version >= kTccDriverVersion) {
    const cuda::Result result = nvidia.cuDeviceGetAttribute(tcc, cuda::kAttributeTccDriver, device);
    // A failed read is only logged; *tcc then keeps whatever it held.
    if (result != cuda::kSuccess) checkCudaErrors(result, line);
  } else if (strncasecmp(name, "Tesla", 5) == 0) {
    *tcc = 1;
  }
}

// Returns 0 when the attribute read fails, after logging the error at level 0.
int read_compute_mode(const NvidiaState& nvidia, cuda::Device device) {
  int mode = 0;
  const cuda::Result result = nvidia.cuDeviceGetAttribute(&mode, cuda::kAttributeComputeMode, device);
  if (result != cuda::kSuccess) {
    CheckLog(LogTag{"getCudaAttribute", 0}, "returned %d -> %s", result, cuda_error_name(result));
  }
  return mode;
}

// Logs a failed driver call with the given tag number and carries on; callers keep their
// zero-initialised outputs.
void call(cuda::Result result, int line) {
  if (result != cuda::kSuccess) checkCudaErrors(result, line);
}

// The SM version major x 16 + minor, wide enough for any pair a driver reports.
int64_t sm_version(int major, int minor) { return int64_t{major} * 16 + minor; }

// The device benchmark (cores x multiprocessors) x (clock rate / 10000), computed wide and cut toward zero into the
// int range, so that figures a driver reports wrongly cannot overflow.
int benchmark(int cores, int multiprocessors, int clock_rate) {
  // The core product is formed in 64 bits before conversion. For example 192 cores x 6
  // multiprocessors x (980000 / 10000) gives 1152 x 98 = 112896.
  const double perf = static_cast<double>(int64_t{cores} * multiprocessors) * (clock_rate / 10000.0);
  // The clamp keeps the double inside int before the cast, so the cast is always defined.
  return static_cast<int>(std::clamp(perf, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

}  // namespace

const char* cuda_error_name(int32_t code) {
  // Stops at the -1 end marker, so any code not in the table, including -1 itself, gets the
  // fallback text.
  for (const CudaErrorName* entry = CudaErrorNameTable; entry->code != -1; ++entry) {
    if (entry->code == code) return entry->name;
  }
  return "CUDA_ERROR not found!";
}

void checkCudaErrors(int32_t code, int line) {
  CheckLog(LogTag{"__checkCudaErrors", 0}, "Driver API error = %04d \"%s\" %d", code, cuda_error_name(code), line);
}

// Example: 3.0 becomes 0x30 and gives 192; 1.3 gives 8; 9.9 misses the table, logs at level 1 and
// returns 192.
int ConvertSMVer2CoresDRV(int major, int minor) {
  const int64_t sm = sm_version(major, minor);
  for (const SmToCores* entry = SmToCoresTable; entry->sm != -1; ++entry) {
    if (entry->sm == sm) return entry->cores;
  }
  CheckLog(LogTag{"_ConvertSMVer2CoresDRV", 1},
           "MapSMtoCores for SM %d.%d is undefined.  Default to use %d Cores/SM\n", major, minor, kDefaultCores);
  return kDefaultCores;
}

int LoadCudaLibraries(CheckerContext& context) {
  NvidiaState& nvidia = context.nvidia;
  // A library already opened by an earlier call is reused, so repeated calls do not reopen it.
  if (!nvidia.cuda.is_open()) nvidia.cuda.open(context.env.cuda_library);
  if (!nvidia.nvcuvid.is_open()) nvidia.nvcuvid.open(context.env.nvcuvid_library);
  // All required entries are checked before any pointer is resolved, so a missing one leaves the
  // six pointers untouched.
  for (const CudaEntryPoint& entry : kCudaEntryPoints) {
    if (entry.required && nvidia.cuda.symbol(entry.name) == nullptr) return 0;
  }
  nvidia.cuda.resolve("cuInit", &nvidia.cuInit);
  nvidia.cuda.resolve("cuDeviceGetCount", &nvidia.cuDeviceGetCount);
  nvidia.cuda.resolve("cuDeviceGetName", &nvidia.cuDeviceGetName);
  nvidia.cuda.resolve("cuDeviceComputeCapability", &nvidia.cuDeviceComputeCapability);
  nvidia.cuda.resolve("cuDeviceGetAttribute", &nvidia.cuDeviceGetAttribute);
  // cuDriverGetVersion is optional in the table, so this pointer may stay null;
  // gpuGetMaxGflopsGLDeviceIdDRV checks it before calling.
  nvidia.cuda.resolve("cuDriverGetVersion", &nvidia.cuDriverGetVersion);
  // The decoder check comes after the pointers are resolved, so a missing decoder entry returns 0
  // with the CUDA pointers already set.
  for (const char* name : kDecoderEntryPoints) {
    if (nvidia.nvcuvid.symbol(name) == nullptr) return 0;
  }
  return 1;
}

int LoadNvcuvencLibrary(CheckerContext& context) {
  NvidiaState& nvidia = context.nvidia;
  if (!nvidia.nvcuvenc.is_open()) nvidia.nvcuvenc.open(context.env.nvcuvenc_library);
  for (const char* name : kLegacyEncoderEntryPoints) {
    if (nvidia.nvcuvenc.symbol(name) == nullptr) return 0;
  }
  return 1;
}

CudaDetectInfo gpuGetMaxGflopsGLDeviceIdDRV(CheckerContext& context) {
  static constexpr LogTag kTag{"gpuGetMaxGflopsGLDeviceIdDRV", 1};
  const NvidiaState& nvidia = context.nvidia;
  CudaDetectInfo result;
  int device_count = 0;
  int driver_version = 0;
  call(nvidia.cuInit(0), 522);
  call(nvidia.cuDeviceGetCount(&device_count), 523);
  // With no version entry point, driver_version stays 0 and read_tcc_flag always uses the name
  // test.
  if (nvidia.cuDriverGetVersion != nullptr) call(nvidia.cuDriverGetVersion(&driver_version), 526);
  CheckLog(kTag, "device_count - %d - cuda_api_version = %d -", device_count, driver_version);
  // The count the driver reports is passed through bounded_count against kMaxGpuDevices before it
  // drives both loops.
  device_count = bounded_count(device_count, kMaxGpuDevices, kTag.tag, "device_count");

  int tcc = 0;  // deliberately carried from device to device and from pass to pass
  int best_major = 0;
  // First pass: finds the highest major version among devices that are not compute-prohibited and
  // not TCC, with major in 1..9998.
  for (int device = 0; device < device_count; ++device) {
    // 513 bytes with 512 offered to the driver leave a final byte that is always NUL.
    char name[513] = {};
    int major = 0;
    int minor = 0;
    call(nvidia.cuDeviceGetName(name, 512, device), 538);
    call(nvidia.cuDeviceComputeCapability(&major, &minor, device), 539);
    read_tcc_flag(nvidia, driver_version, name, device, 543, &tcc);
    const int mode = read_compute_mode(nvidia, device);
    CheckLog(kTag, "bTCC - %d - computeMode = %d -", tcc, mode);
    // Example: devices of major 3 and 5 give best_major 5; a TCC or prohibited major-7 device is
    // not counted.
    if (mode != cuda::kComputeModeProhibited && tcc == 0 && major >= 1 && major <= 9998 && major > best_major) {
      best_major = major;
    }
  }

  int best_perf = 0;
  // Second pass: benchmarks each eligible device and keeps the fastest; name, attributes and TCC
  // are read again per device.
  for (int device = 0; device < device_count; ++device) {
    char name[513] = {};
    int multiprocessors = 0;
    int clock_rate = 0;
    int major = 0;
    int minor = 0;
    call(nvidia.cuDeviceGetName(name, 512, device), 579);
    call(nvidia.cuDeviceGetAttribute(&multiprocessors, cuda::kAttributeMultiprocessorCount, device), 582);
    call(nvidia.cuDeviceGetAttribute(&clock_rate, cuda::kAttributeClockRate, device), 585);
    call(nvidia.cuDeviceComputeCapability(&major, &minor, device), 586);
    read_tcc_flag(nvidia, driver_version, name, device, 590, &tcc);
    const int mode = read_compute_mode(nvidia, device);
    CheckLog(kTag, "major = %d, minor = %d, clockRate = %d", major, minor, clock_rate);
    if (mode == cuda::kComputeModeProhibited) continue;
    // A 9999.9999 version counts one core per multiprocessor instead of a table lookup.
    const int cores = (major == 9999 && minor == 9999) ? 1 : ConvertSMVer2CoresDRV(major, minor);
    // Because tcc carries over from the first pass and between devices, a TCC result from an
    // earlier read can exclude this device on old drivers.
    if (tcc != 0) continue;
    const int perf = benchmark(cores, multiprocessors, clock_rate);
    CheckLog(kTag, "deviceName - %s - benchmark  divided by 10000  = %d -", name, perf);
    // When best_major is above 2, only devices of that exact major compete, so a faster card of
    // another generation loses; at 2 or below any eligible device may win. A tie keeps the earlier
    // device.
    if (perf > best_perf && (best_major <= 2 || major == best_major)) {
      result.found = true;
      result.index = device;
      result.perf = perf;
      result.major = major;
      result.minor = minor;
      result.name = name;
      best_perf = perf;
    }
  }
  return result;
}

int32_t DetectVideoCard_CUDA(CheckerContext& context, int32_t* mode_type, int32_t* dev_cap) {
  NvidiaState& nvidia = context.nvidia;
  *dev_cap = 0;
  // Later calls replay the first result; devCap stays 0 for them, as set above.
  if (nvidia.detect_done) {
    *mode_type = nvidia.stored_mode_type;
    return nvidia.stored_status;
  }
  // Marked done before loading, so a missing-library result is cached as well.
  nvidia.detect_done = true;
  *mode_type = 0;
  if (!LoadCudaLibraries(context)) {
    nvidia.stored_status = kCudaLibrariesMissing;
    nvidia.stored_mode_type = 0;
    return kCudaLibrariesMissing;
  }

  int32_t status = kCudaOk;
  const CudaDetectInfo info = gpuGetMaxGflopsGLDeviceIdDRV(context);
  CheckLog(LogTag{"DetectVideoCard_CUDA", 1}, "bestCudaDetectInfo %d,%d,%d,%d,%d,%s", info.found ? 1 : 0, info.index,
           info.perf, info.major, info.minor, info.name.c_str());
  // No device found, or a chosen device with major below 1, counts as no capability and leads to
  // the early test below.
  if (!info.found || info.major < 1 || info.minor < 0) {
    status = kCudaNoCapability;
  } else {
    *mode_type = kCudaModeUsable;
    const std::string version = GetDriverVersionByName(context, info.name);
    // Example: driver version "9.18.13.4043" gives tail "3.4043". Versions shorter than 7 give an
    // empty tail, which is below both thresholds.
    const std::string tail = version.size() >= 7 ? version.substr(6) : std::string();
    const int64_t sm = sm_version(info.major, info.minor);
    bool encoder = false;
    // Version texts compare byte by byte, as strings, on purpose: that is how the drivers' releases were ranked.
    if (GetOSVersionCode(context) < kVistaVersionCode) {
      encoder = LoadNvcuvencLibrary(context) == 1;
    } else if (tail >= "3.4043") {
      encoder = sm >= 0x30;
      if (encoder && !nvidia.nvencode.is_open()) nvidia.nvencode.open(context.env.nvencode_library);
    } else if (sm >= 0x50) {
      encoder = tail >= "3.3489";
      if (encoder && !nvidia.nvencode.is_open()) nvidia.nvencode.open(context.env.nvencode_library);
    } else {
      encoder = LoadNvcuvencLibrary(context) == 1;
    }
    if (encoder) *mode_type |= kCudaModeEncoder;
    // devCap needs a version above 1.2 (2.0, or 1.3 and up) and a benchmark above 10000. For
    // example 1.3 at 12000 qualifies, but 1.2 at 50000 does not.
    if ((info.major > 1 || info.minor > 2) && info.perf > 10000) *dev_cap = 1;
  }

  // Release the NVIDIA libraries; a later user loads them again.
  platform::gpu::DynamicLibrary* held[] = {&nvidia.cuda, &nvidia.nvcuvid, &nvidia.nvcuvenc, &nvidia.nvencode};
  const std::string* names[] = {&context.env.cuda_library, &context.env.nvcuvid_library,
                                &context.env.nvcuvenc_library, &context.env.nvencode_library};
  // Walks the four library handles in step with their names by index.
  for (size_t i = 0; i < 4; ++i) {
    if (!held[i]->is_open()) held[i]->open(*names[i]);
    held[i]->close();
  }
  // The pointers came from the library just closed, so they are cleared; a later user must call
  // LoadCudaLibraries again before gpuGetMaxGflopsGLDeviceIdDRV.
  nvidia.cuInit = nullptr;
  nvidia.cuDeviceGetCount = nullptr;
  nvidia.cuDeviceGetName = nullptr;
  nvidia.cuDeviceComputeCapability = nullptr;
  nvidia.cuDeviceGetAttribute = nullptr;
  nvidia.cuDriverGetVersion = nullptr;

  // The no-capability status is cached for this function, but the caller gets the early test's
  // status and outputs, which that test caches on its own.
  if (status == kCudaNoCapability) {
    nvidia.stored_status = kCudaNoCapability;
    nvidia.stored_mode_type = 0;
    return DetectVideoCard_CUDA_Early_Version(context, mode_type, dev_cap);
  }
  nvidia.stored_status = status;
  nvidia.stored_mode_type = *mode_type;
  return status;
}

// Uses its own local library handles, not those in NvidiaState, and asks only device 0 through a
// created context.
int32_t DetectVideoCard_CUDA_Early_Version(CheckerContext& context, int32_t* mode_type, int32_t* dev_cap) {
  NvidiaState& nvidia = context.nvidia;
  CheckLog(LogTag{"DetectVideoCard_CUDA_Early_Version", 1}, "CUDA Detect Ver Early.");
  *dev_cap = 0;
  if (nvidia.early_done) {
    *mode_type = nvidia.early_mode_type;
    return nvidia.early_status;
  }
  // Marked done first, so every failing branch below is also replayed on later calls.
  nvidia.early_done = true;
  *mode_type = 0;
  int32_t status = kCudaOk;

  platform::gpu::DynamicLibrary cuda_library;
  platform::gpu::DynamicLibrary decoder_library;
  cuda::Context cuda_context = nullptr;
  cuda::CtxDestroyFunction ctx_destroy = nullptr;
  // Checks run in order and the first failure sets the status: libraries 4, decoder 5, entry
  // points 6, init 7, context 10, capability 11.
  if (!cuda_library.open(context.env.cuda_library)) {
    status = kCudaLibrariesMissing;
  } else if (!decoder_library.open(context.env.nvcuvid_library)) {
    status = kCudaDecoderMissing;
  } else {
    cuda::InitFunction init = nullptr;
    cuda::CtxCreateFunction ctx_create = nullptr;
    cuda::DeviceComputeCapabilityFunction capability = nullptr;
    if (!cuda_library.resolve("cuInit", &init) || !cuda_library.resolve("cuCtxCreate", &ctx_create) ||
        !cuda_library.resolve("cuDeviceComputeCapability", &capability) ||
        !cuda_library.resolve("cuCtxDestroy", &ctx_destroy)) {
      status = kCudaEntryPointMissing;
    } else if (init(0) != cuda::kSuccess) {
      status = kCudaInitFailed;
    } else if (ctx_create(&cuda_context, 0, 0) != cuda::kSuccess) {
      // Reset so the cleanup below never destroys a context that was not created.
      cuda_context = nullptr;
      status = kCudaNoContext;
    } else {
      int major = 0;
      int minor = 0;
      // A failed query counts as version 0.0, which leads to kCudaNoCapability.
      if (capability(&major, &minor, 0) != cuda::kSuccess) {
        major = 0;
        minor = 0;
      }
      if (major > 0 && minor >= 0) {
        *mode_type = kCudaModeUsable;
      } else {
        status = kCudaNoCapability;
      }
      // Same version rule as the main check, but memory decides instead of the benchmark. It is
      // evaluated even when capability failed; with 0.0 it is false.
      if (major > 1 || minor > 2) {
        // Without a physical_memory callback the memory counts as 0 and devCap stays 0.
        const uint64_t memory = context.env.physical_memory ? context.env.physical_memory() : 0;
        if (memory >= kTwoGiB) *dev_cap = 1;
      }
    }
  }
  // The context is destroyed only when both it and the destroy entry point exist; the destroy
  // pointer is resolved last, so it is null on entry-point failures.
  if (cuda_context != nullptr && ctx_destroy != nullptr) ctx_destroy(cuda_context);
  nvidia.early_status = status;
  nvidia.early_mode_type = *mode_type;
  return status;
}

}  // namespace zov_check
