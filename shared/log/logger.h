// The logger instances of a process: where each one's lines go and how they are prefixed.
#pragma once

#include <cstddef>
#include <cstdint>

// Where an instance's lines go.
enum log_output_mode : std::int32_t {
  log_to_debugger = 0,  // debugger output: standard error on Linux
  log_to_console = 1,   // the diagnostic console: standard output on Linux
  log_to_file = 2,      // appended to the file at the instance's path, opened and closed for every line
};

// One logger instance. The process has two, first_logger() and default_logger(); programs write through the
// second. Settings are plain fields meant to be set at start-up, before other threads log.
class logger {
 public:
  static constexpr std::size_t path_size = 260;

  // Empty path, debugger output, no prefix; the start time is now.
  logger() noexcept;
  // Closes the diagnostic console if it is open.
  ~logger();
  logger(const logger&) = delete;
  logger& operator=(const logger&) = delete;

  // Sends one finished line to this instance's output, under the process-wide log lock. A file that cannot be
  // opened, an empty path in file mode, an unknown mode or a null text drop the line. Returns 1 when the text
  // was handed to the output, 0 when it was dropped; never throws.
  int write(const char* text) noexcept;

  void set_timestamp(bool on) noexcept { timestamp = on; }
  bool timestamp_enabled() const noexcept { return timestamp; }
  void set_thread_id(bool on) noexcept { thread_id = on; }
  bool thread_id_enabled() const noexcept { return thread_id; }
  // Returns the address of the start time (microseconds of the log clock); valid while the instance lives.
  const std::int64_t* start_time() const noexcept { return &start; }
  std::int32_t output_mode() const noexcept { return mode; }
  // Stores the mode; the console mode also opens the diagnostic console.
  void set_output_mode(std::int32_t new_mode) noexcept;
  // Copies at most 259 characters of `file_path` (null clears the path).
  void set_file_path(const char* file_path) noexcept;

 private:
  char path[path_size];
  std::int32_t mode;
  bool timestamp;
  bool thread_id;
  std::int64_t start;
};

// Return the two process-wide instances. Both are created before main() runs (first_logger first) and are never
// destroyed, so threads that still log while the process exits find them, and the log lock, intact.
logger* first_logger() noexcept;
logger* default_logger() noexcept;
