// Bounds on the counts vendor libraries return: the checker cuts them to what a machine can hold before it
// allocates or loops on them, so a broken or hostile library costs neither memory nor time.
#pragma once

#include <cstdint>

namespace zov_check {

// GPUs one machine can hold (CUDA devices, OpenCL devices of one platform), and OpenCL platforms one machine can have
// installed. Real machines stay far below: a large server holds 16 GPUs.
constexpr int kMaxGpuDevices = 64;
constexpr int kMaxOpenClPlatforms = 64;

// The part of `count` the checker uses: 0 for a negative count, `limit` (with an error line under `tag` naming
// `what`) for a count above it, else the count itself.
int bounded_count(int64_t count, int limit, const char* tag, const char* what);

}  // namespace zov_check
