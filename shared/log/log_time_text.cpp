// Local date and time as text in a static buffer.
#include "shared/log/log_time_text.h"

#include <cstdio>
#include <cstring>
#include <ctime>

char* log_time_text() noexcept {
  static char buffer[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // Either failure, an unavailable time or a failed local conversion, gives the fixed fallback
  // text in place of stale buffer content.
  if (now == static_cast<std::time_t>(-1) || localtime_r(&now, &local) == nullptr) {
    std::strcpy(buffer, "??\\??");
    return buffer;
  }
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  std::snprintf(buffer, sizeof(buffer), "%4d/%02d/%02d  %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}
