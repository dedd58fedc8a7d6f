// The memory a process holds and the most it has held, for probes that measure what one piece of work needs in
// a process of its own (a fresh process: in a test's process, memory the test freed would be reused unseen).
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "testkit/support/child_process.h"

namespace testing_support {

// True when this build runs under a sanitizer, whose own allocator makes every figure of memory meaningless.
constexpr bool memory_is_measurable() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
  return false;
#else
  return true;
#endif
#else
  return true;
#endif
}

namespace detail {

// A field of /proc/self/status given in kB, in bytes; -1 when it cannot be read.
inline std::int64_t status_bytes(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  }
  return -1;
}

}  // namespace detail

// The bytes of this process now resident; -1 when they cannot be read.
inline std::int64_t resident_bytes() { return detail::status_bytes("VmRSS"); }

// The most bytes this process has had resident since it started; -1 when they cannot be read.
inline std::int64_t peak_resident_bytes() { return detail::status_bytes("VmHWM"); }

// For a probe's main: runs `work` (which returns whether it did what was asked), then prints "ok" or "failed" and
// by how many bytes the resident memory rose at the most over what the process held before. Returns the probe's
// exit code: 0, or 1 when the memory cannot be read.
inline int print_peak_growth(const std::function<bool()>& work) {
  const std::int64_t before = resident_bytes();
  const bool done = work();
  const std::int64_t peak = peak_resident_bytes();
  if (before < 0 || peak < 0) return 1;
  std::printf("%s %lld\n", done ? "ok" : "failed", static_cast<long long>(peak - before));
  return 0;
}

// What a probe printed: whether its work was done, and its peak growth in bytes.
struct ProbeResult {
  bool done = false;
  std::uint64_t growth = 0;
};

// Runs `probe` (a program whose main returns print_peak_growth) with `argument` and reads its line. Nothing when
// it did not print one or did not end with 0.
inline std::optional<ProbeResult> run_memory_probe(const std::string& probe, const std::string& argument) {
  ChildProcess child({probe, argument});
  const std::string line = child.read_line(120000);
  if (child.wait() != 0) return std::nullopt;
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) return std::nullopt;
  ProbeResult result;
  result.done = line.compare(0, space, "ok") == 0;
  result.growth = std::stoull(line.substr(space + 1));
  return result;
}

}  // namespace testing_support
