// Byte counts as the pages show them: whole kilobytes.
#pragma once

#include <cmath>
#include <cstdint>

constexpr std::int64_t kBytesPerKilobyte = 1024;

// Returns `bytes` (a non-negative count held in a double) in whole kilobytes, truncated toward zero, as a double.
// The count goes through a 64-bit integer, so sizes of 2 GiB and more stay right; a value that is not a number or
// is negative gives 0, and one beyond 2^63 bytes is clamped.
inline double bytes_to_kilobytes(double bytes) {
  if (!(bytes > 0)) return 0;
  constexpr double kLargest = 9.2e18;
  const std::int64_t whole = static_cast<std::int64_t>(bytes < kLargest ? bytes : kLargest);
  return static_cast<double>(whole / kBytesPerKilobyte);
}
