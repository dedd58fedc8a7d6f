/* Scenario file of the fake GPU libraries: "key value" lines in the file named by ZOV_FAKE_GPU_CONFIG, read on every
   call so a test can change the scenario between calls. Calls can be traced into the file named by
   ZOV_FAKE_GPU_TRACE. */
#ifndef ZOV_FAKE_CONFIG_H
#define ZOV_FAKE_CONFIG_H

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Copies the value of `key` (the rest of its line after one blank) into `value`; returns 1 when found. A later line
   of the same key overrides an earlier one. */
static inline int fake_config_text(const char* key, char* value, size_t size) {
  const char* path = getenv("ZOV_FAKE_GPU_CONFIG");
  if (path == NULL || size == 0) return 0;
  FILE* file = fopen(path, "r");
  if (file == NULL) return 0;
  char line[1024];
  size_t key_length = strlen(key);
  int found = 0;
  while (fgets(line, sizeof line, file) != NULL) {
    if (strncmp(line, key, key_length) != 0 || line[key_length] != ' ') continue;
    char* text = line + key_length + 1;
    text[strcspn(text, "\r\n")] = '\0';
    snprintf(value, size, "%s", text);
    found = 1;
  }
  fclose(file);
  return found;
}

static inline long fake_config_int(const char* key, long fallback) {
  char value[64];
  if (!fake_config_text(key, value, sizeof value)) return fallback;
  return strtol(value, NULL, 0);
}

/* Key built from a format, e.g. fake_config_key(buf, "cuda.%d.name", 1). */
static inline const char* fake_config_key(char* buffer, size_t size, const char* format, int index) {
  snprintf(buffer, size, format, index);
  return buffer;
}

static inline void fake_trace(const char* format, ...) {
  const char* path = getenv("ZOV_FAKE_GPU_TRACE");
  if (path == NULL) return;
  FILE* file = fopen(path, "a");
  if (file == NULL) return;
  va_list arguments;
  va_start(arguments, format);
  vfprintf(file, format, arguments);
  va_end(arguments);
  fputc('\n', file);
  fclose(file);
}

#endif
