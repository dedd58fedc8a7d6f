// Logger instances, the process-wide log lock and the output step.
#include "shared/log/logger.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/debug_output.h"
#include "shared/log/diagnostic_console.h"
#include "shared/log/log_clock.h"

namespace {

// Serialises all output of the process. Built in static storage on first use and deliberately never destroyed:
// a thread may still be writing a line while static destructors run at exit.
std::timed_mutex& log_lock() noexcept {
  alignas(std::timed_mutex) static unsigned char storage[sizeof(std::timed_mutex)];
  static std::timed_mutex* const lock = new (storage) std::timed_mutex;
  return *lock;
}

// The two instances, also never destroyed, for the same reason.
template <int which>
logger* immortal_logger() noexcept {
  alignas(logger) static unsigned char storage[sizeof(logger)];
  static logger* const instance = new (storage) logger;
  return instance;
}

int append_to_file(const char* path, const char* text) {
  if (path[0] == '\0') return 0;
  std::FILE* file = std::fopen(path, "a+");
  if (file == nullptr) return 0;
  std::fwrite(text, 1, std::strlen(text), file);
  std::fclose(file);
  return 1;
}

}  // namespace

logger::logger() noexcept : mode(log_to_debugger), timestamp(false), thread_id(false), start(log_clock_now()) {
  path[0] = '\0';
  log_lock();  // the first instance creates the lock
}

logger::~logger() { diagnostic_console::close(); }

int logger::write(const char* text) noexcept {
  if (text == nullptr) return 0;
  try {
    std::lock_guard<std::timed_mutex> hold(log_lock());
    switch (mode) {
      case log_to_debugger:
        platform::debug_output(text);
        return 1;
      case log_to_console:
        diagnostic_console::write(text);
        return 1;
      case log_to_file:
        return append_to_file(path, text);
      default:
        return 0;
    }
  } catch (...) {
    return 0;
  }
}

void logger::set_output_mode(std::int32_t new_mode) noexcept {
  mode = new_mode;
  if (mode == log_to_console) diagnostic_console::open();
}

void logger::set_file_path(const char* file_path) noexcept {
  std::memset(path, 0, sizeof(path));
  if (file_path) std::strncpy(path, file_path, sizeof(path) - 1);
  path[sizeof(path) - 1] = '\0';
}

logger* first_logger() noexcept { return immortal_logger<0>(); }

logger* default_logger() noexcept {
  first_logger();  // keeps the creation order: first, then default
  return immortal_logger<1>();
}

namespace {
// Both instances exist from program start, so elapsed times count from there and not from the first line.
[[maybe_unused]] const bool loggers_created_at_start = default_logger() != nullptr;
}  // namespace
