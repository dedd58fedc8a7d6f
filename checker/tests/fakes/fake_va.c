/* libva and libva-drm for tests in one library: display, initialisation, profiles and VLD support come from the
   scenario file ("va.profiles" and "va.vld" are blank-separated profile numbers; "va.max_profiles" and
   "va.max_entrypoints" are the table sizes the library claims). */
#include "fake_config.h"

#define EXPORT __attribute__((visibility("default")))
#define VA_ENTRYPOINT_VLD 1
#define VA_ENTRYPOINT_ENCODE_SLICE 6

/* Parses blank-separated integers into `values`, stopping at `capacity`. A missing key gives 0.
   strtok edits only the local copy. */
static int parse_list(const char* key, int* values, int capacity) {
  char text[512];
  int count = 0;
  if (!fake_config_text(key, text, sizeof text)) return 0;
  for (char* token = strtok(text, " "); token != NULL && count < capacity; token = strtok(NULL, " ")) {
    values[count++] = atoi(token);
  }
  return count;
}

EXPORT void* vaGetDisplayDRM(int fd) {
  fake_trace("vaGetDisplayDRM %d", fd >= 0);
  /* A display exists unless the scenario sets "va.display" to 0. */
  return fake_config_int("va.display", 1) ? (void*)0x2000 : NULL;
}

/* The version is fixed at 1.17, and the result comes from "va.init". */
EXPORT int vaInitialize(void* display, int* major, int* minor) {
  (void)display;
  *major = 1;
  *minor = 17;
  return (int)fake_config_int("va.init", 0);
}

EXPORT int vaTerminate(void* display) {
  (void)display;
  fake_trace("vaTerminate");
  return 0;
}

EXPORT int vaMaxNumProfiles(void* display) {
  (void)display;
  return (int)fake_config_int("va.max_profiles", 32);
}

EXPORT int vaMaxNumEntrypoints(void* display) {
  (void)display;
  return (int)fake_config_int("va.max_entrypoints", 8);
}

EXPORT int vaQueryConfigProfiles(void* display, int* profiles, int* count) {
  (void)display;
  int result = (int)fake_config_int("va.query_profiles", 0);
  if (result != 0) return result;
  *count = parse_list("va.profiles", profiles, (int)fake_config_int("va.max_profiles", 32));
  return 0;
}

EXPORT int vaQueryConfigEntrypoints(void* display, int profile, int* entrypoints, int* count) {
  (void)display;
  int vld[64];
  int vld_count = parse_list("va.vld", vld, 64);
  *count = 0;
  entrypoints[(*count)++] = VA_ENTRYPOINT_ENCODE_SLICE;
  for (int i = 0; i < vld_count; ++i) {
    if (vld[i] == profile) entrypoints[(*count)++] = VA_ENTRYPOINT_VLD;
  }
  return 0;
}
