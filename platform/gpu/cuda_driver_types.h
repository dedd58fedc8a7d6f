// Our declarations of the few CUDA driver types, constants and entry points the checker calls.
#pragma once

namespace platform::gpu::cuda {

using Result = int;          // CUresult: 0 success
using Device = int;          // CUdevice: ordinal
using Context = void*;       // CUcontext: opaque

constexpr Result kSuccess = 0;

// Device attributes queried.
constexpr int kAttributeClockRate = 13;           // kHz
constexpr int kAttributeMultiprocessorCount = 16;
constexpr int kAttributeComputeMode = 20;         // 2 = prohibited
constexpr int kAttributeTccDriver = 35;
constexpr int kComputeModeProhibited = 2;

using InitFunction = Result (*)(unsigned int flags);
using DeviceGetCountFunction = Result (*)(int* count);
using DeviceGetNameFunction = Result (*)(char* name, int length, Device device);
using DeviceComputeCapabilityFunction = Result (*)(int* major, int* minor, Device device);
using DeviceGetAttributeFunction = Result (*)(int* value, int attribute, Device device);
using DriverGetVersionFunction = Result (*)(int* version);
using CtxCreateFunction = Result (*)(Context* context, unsigned int flags, Device device);
using CtxDestroyFunction = Result (*)(Context context);

}  // namespace platform::gpu::cuda
