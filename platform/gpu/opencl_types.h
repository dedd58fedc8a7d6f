// Our declarations of the few OpenCL types, constants and entry points the checker calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::gpu::opencl {

using Int = int32_t;     // cl_int: 0 success
using Uint = uint32_t;   // cl_uint
using PlatformId = struct OpaquePlatform*;
using DeviceId = struct OpaqueDevice*;
using DeviceType = uint64_t;  // cl_device_type bit field

constexpr Int kSuccess = 0;
constexpr Uint kPlatformVendor = 0x0903;
constexpr DeviceType kDeviceTypeCpu = 2;
constexpr DeviceType kDeviceTypeGpu = 4;
constexpr DeviceType kDeviceTypeAll = 0xFFFFFFFFu;

using GetPlatformIdsFunction = Int (*)(Uint entries, PlatformId* platforms, Uint* count);
using GetPlatformInfoFunction = Int (*)(PlatformId platform, Uint name, size_t size, void* value, size_t* size_ret);
using GetDeviceIdsFunction = Int (*)(PlatformId platform, DeviceType type, Uint entries, DeviceId* devices,
                                     Uint* count);
using GetDeviceInfoFunction = Int (*)(DeviceId device, Uint name, size_t size, void* value, size_t* size_ret);

}  // namespace platform::gpu::opencl
