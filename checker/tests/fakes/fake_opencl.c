/* An OpenCL ICD loader for tests: platforms, device counts and device answers come from the scenario file.
   Platform p (from 0) is the handle p + 1; GPU device d of platform p is (p + 1) * 100 + d. */
#include <stdint.h>

#include "fake_config.h"

#define EXPORT __attribute__((visibility("default")))
#define CL_DEVICE_NOT_FOUND (-1)
#define CL_INVALID_VALUE (-30)

/* Same key building as for devices, but indexed by the platform number derived from its handle. */
static int platform_int(const char* format, int platform, long fallback) {
  char key[64];
  return (int)fake_config_int(fake_config_key(key, sizeof key, format, platform), fallback);
}

/* The result is checked before anything is written. `*count` reports every available platform even
   when `entries` is smaller, and at most `entries` handles 1..available are filled. */
EXPORT int32_t clGetPlatformIDs(uint32_t entries, void** platforms, uint32_t* count) {
  int result = (int)fake_config_int("cl.platform_ids_result", 0);
  uint32_t available = (uint32_t)fake_config_int("cl.platforms", 0);
  fake_trace("clGetPlatformIDs %u", entries);
  if (result != 0) return result;
  if (count != NULL) *count = available;
  if (platforms != NULL) {
    for (uint32_t i = 0; i < entries && i < available; ++i) platforms[i] = (void*)(uintptr_t)(i + 1);
  }
  return 0;
}

EXPORT int32_t clGetPlatformInfo(void* platform, uint32_t name, size_t size, void* value, size_t* size_ret) {
  /* Converts a handle back to an index: handle 1 becomes platform 0. */
  int index = (int)(uintptr_t)platform - 1;
  char key[64];
  char vendor[256] = "";
  int result = platform_int("cl.%d.vendor_result", index, 0);
  fake_trace("clGetPlatformInfo %d 0x%x", index, name);
  if (result != 0) return result;
  /* Only name 0x903 is answered, with the platform's vendor text. Any other name returns
     CL_INVALID_VALUE. */
  if (name != 0x903) return CL_INVALID_VALUE;
  fake_config_text(fake_config_key(key, sizeof key, "cl.%d.vendor", index), vendor, sizeof vendor);
  /* `size` must hold the text plus its terminator, so the vendor "ABC" needs a size of at least 4. */
  if (strlen(vendor) + 1 > size) return CL_INVALID_VALUE;
  memcpy(value, vendor, strlen(vendor) + 1);
  if (size_ret != NULL) *size_ret = strlen(vendor) + 1;
  return 0;
}

EXPORT int32_t clGetDeviceIDs(void* platform, uint64_t type, uint32_t entries, void** devices, uint32_t* count) {
  int index = (int)(uintptr_t)platform - 1;
  int cpu = platform_int("cl.%d.cpu", index, 0);
  int all = platform_int("cl.%d.all", index, 0);
  /* The GPU count is derived from the other two keys, so "cl.0.all 3" with "cl.0.cpu 1" gives 2
     GPU devices. */
  int gpu = all - cpu;
  int available = type == 2 ? cpu : type == 4 ? gpu : all;
  fake_trace("clGetDeviceIDs %d %llu %u", index, (unsigned long long)type, entries);
  /* Order matters here. A buffer with zero entries is refused first. A type with no devices
     returns CL_DEVICE_NOT_FOUND before "gpu_result" is consulted, so that key only takes effect
     when GPU devices exist. */
  if (devices != NULL && entries == 0) return CL_INVALID_VALUE;
  if (available <= 0) return CL_DEVICE_NOT_FOUND;
  if (type == 4) {
    int result = platform_int("cl.%d.gpu_result", index, 0);
    if (result != 0) return result;
  }
  if (count != NULL) *count = (uint32_t)available;
  if (devices != NULL) {
    for (uint32_t i = 0; i < entries && i < (uint32_t)available; ++i) {
      /* Encodes platform and device in the handle, so device 2 of platform 1 becomes 202. */
      devices[i] = (void*)(uintptr_t)((index + 1) * 100 + (int)i);
    }
  }
  return 0;
}

EXPORT int32_t clGetDeviceInfo(void* device, uint32_t name, size_t size, void* value, size_t* size_ret) {
  /* Reverses the device encoding: handle 202 / 100 - 1 gives platform 1. */
  int platform = (int)((uintptr_t)device / 100) - 1;
  int result = platform_int("cl.%d.info_result", platform, 0);
  fake_trace("clGetDeviceInfo %d 0x%x %zu", (int)(uintptr_t)device, name, size);
  if (result != 0) return result;
  /* Every answer is a 4-byte value, so a smaller buffer is refused. */
  if (size < 4) return CL_INVALID_VALUE;
  /* Name 0x10010 is answered from "info_a" and every other name from "info_b". */
  uint32_t answer = (uint32_t)platform_int(name == 0x10010 ? "cl.%d.info_a" : "cl.%d.info_b", platform, 0);
  memcpy(value, &answer, 4);
  if (size_ret != NULL) *size_ret = 4;
  return 0;
}
