/* A CUDA driver library for tests: devices, results and capabilities come from the scenario file (fake_config.h).
   Build with FAKE_CUDA_OMIT_REQUIRED to leave out a required entry point, FAKE_CUDA_OMIT_OPTIONAL to leave out the
   optional ones. */
#include "fake_config.h"

#define EXPORT __attribute__((visibility("default")))

/* Substitutes the device index into `format` to build the key, so "cuda.%d.mp" for device 1 reads
   "cuda.1.mp". A missing key gives `fallback`. */
static int device_int(const char* format, int device, long fallback) {
  char key[64];
  return (int)fake_config_int(fake_config_key(key, sizeof key, format, device), fallback);
}

/* The call is traced so that a test can tell whether the driver was reached at all. The result
   comes from "cuda.init" and is 0 when that key is absent. */
EXPORT int cuInit(unsigned int flags) {
  (void)flags;
  fake_trace("cuInit");
  return (int)fake_config_int("cuda.init", 0);
}

/* The count is written before the result is read, so a nonzero "cuda.count_result" still leaves
   `*count` set. */
EXPORT int cuDeviceGetCount(int* count) {
  *count = (int)fake_config_int("cuda.count", 0);
  return (int)fake_config_int("cuda.count_result", 0);
}

/* A nonzero "cuda.%d.name_result" returns before the buffer is touched. A missing name key yields
   an empty name. snprintf cuts the name to `length` bytes, terminator included. */
EXPORT int cuDeviceGetName(char* name, int length, int device) {
  char key[64];
  char value[512] = "";
  int result = device_int("cuda.%d.name_result", device, 0);
  if (result != 0) return result;
  fake_config_text(fake_config_key(key, sizeof key, "cuda.%d.name", device), value, sizeof value);
  snprintf(name, (size_t)length, "%s", value);
  return 0;
}

/* When the key is missing or the result is nonzero, `major` and `minor` are never written, so the
   caller's own values stay. The text "3 5" gives 3 and 5. */
EXPORT int cuDeviceComputeCapability(int* major, int* minor, int device) {
  char key[64];
  char value[64] = "";
  int result = device_int("cuda.%d.cc_result", device, 0);
  if (result != 0) return result;
  if (fake_config_text(fake_config_key(key, sizeof key, "cuda.%d.cc", device), value, sizeof value)) {
    sscanf(value, "%d %d", major, minor);
  }
  return 0;
}

/* Attributes 13, 16 and 35 answer from the "clock", "mp" and "tcc" keys and default to 0.
   Attribute 20 has its own result key and writes only on success. Any other attribute returns 1
   without writing. */
EXPORT int cuDeviceGetAttribute(int* value, int attribute, int device) {
  switch (attribute) {
    case 13: *value = device_int("cuda.%d.clock", device, 0); return 0;
    case 16: *value = device_int("cuda.%d.mp", device, 0); return 0;
    case 20: {
      int result = device_int("cuda.%d.mode_result", device, 0);
      if (result == 0) *value = device_int("cuda.%d.mode", device, 0);
      return result;
    }
    case 35: *value = device_int("cuda.%d.tcc", device, 0); return 0;
    default: return 1;
  }
}

/* Hands out the fixed non-null handle 0x1000 only when "cuda.ctx_create" is 0. The device is
   traced. */
EXPORT int cuCtxCreate(void** context, unsigned int flags, int device) {
  (void)flags;
  fake_trace("cuCtxCreate %d", device);
  int result = (int)fake_config_int("cuda.ctx_create", 0);
  *context = result == 0 ? (void*)0x1000 : NULL;
  return result;
}

EXPORT int cuCtxDestroy(void* context) {
  fake_trace("cuCtxDestroy %p", context);
  return 0;
}

#ifndef FAKE_CUDA_OMIT_OPTIONAL
/* With no "cuda.driver_version" key the reported version is 6050. */
EXPORT int cuDriverGetVersion(int* version) {
  *version = (int)fake_config_int("cuda.driver_version", 6050);
  return 0;
}
EXPORT int cuModuleGetTexRef(void) { return 0; }
EXPORT int cuMemcpy2D(void) { return 0; }
EXPORT int cuArrayDestroy(void) { return 0; }
EXPORT int cuMemFree(void) { return 0; }
EXPORT int cuModuleUnload(void) { return 0; }
EXPORT int cuModuleLoad(void) { return 0; }
#endif

#ifndef FAKE_CUDA_OMIT_REQUIRED
/* FAKE_CUDA_OMIT_REQUIRED drops this symbol to produce the library variant that lacks a required
   entry point. */
EXPORT int cuStreamCreate(void) { return 0; }
#endif

/* The remaining entry points only need to be present. */
#define PRESENT(name) \
  EXPORT int name(void) { return 0; }
/* The stubs take no arguments and return 0, because only their presence at symbol lookup is
   checked. */
PRESENT(cuMemAllocHost)
PRESENT(cuMemFreeHost)
PRESENT(cuMemcpyDtoH)
PRESENT(cuStreamDestroy)
PRESENT(cuMemAllocPitch)
PRESENT(cuArrayCreate)
PRESENT(cuTexRefSetFilterMode)
PRESENT(cuTexRefSetArray)
PRESENT(cuModuleGetFunction)
PRESENT(cuFuncSetBlockShape)
PRESENT(cuTexRefSetAddressMode)
PRESENT(cuModuleLoadData)
PRESENT(cuCtxSynchronize)
PRESENT(cuParamSetSize)
PRESENT(cuParamSeti)
PRESENT(cuParamSetf)
PRESENT(cuParamSetv)
PRESENT(cuParamSetTexRef)
PRESENT(cuLaunchGrid)
PRESENT(cuLaunchGridAsync)
PRESENT(cuMemcpy2DAsync)
PRESENT(cuModuleLoadFatBinary)
PRESENT(cuTexRefDestroy)
PRESENT(cuTexRefSetFlags)
PRESENT(cuTexRefSetFormat)
PRESENT(cuMemGetInfo)
PRESENT(cuDeviceGet)
PRESENT(cuStreamSynchronize)
PRESENT(cuTexRefGetAddress)
PRESENT(cuTexRefGetArray)
PRESENT(cuTexRefGetAddressMode)
PRESENT(cuTexRefGetFilterMode)
PRESENT(cuTexRefGetFormat)
PRESENT(cuTexRefGetFlags)
