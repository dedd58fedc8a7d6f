// Level check, formatting into stack buffers, elapsed-time prefixes and the route to the callback or the output.
#include "shared/log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/thread.h"
#include "shared/log/log_clock.h"

namespace {

constexpr std::size_t line_size = 10240;
constexpr std::size_t direct_line_size = 1024;

// The process-wide switches; constant-initialised, so logging from other static initialisers is safe.
struct log_switches {
  std::atomic<int> level{0};                    // 0 silences the level-checked calls
  std::atomic<log_callback> callback{nullptr};  // takes finished lines instead of the output
};
log_switches switches;

bool level_allows() noexcept { return switches.level.load(std::memory_order_relaxed) != 0; }

// Formats into `out` (size bytes); the last byte is always 0, so longer lines are cut.
void format_line(char* out, std::size_t size, const char* format, va_list args) noexcept {
  if (format == nullptr || std::vsnprintf(out, size, format, args) < 0) out[0] = '\0';
  out[size - 1] = '\0';
}

// Writes `text` into `out`, behind the elapsed-time prefix when `from` has its timestamp on.
void finish_line(const logger& from, const char* text, char* out, std::size_t size) noexcept {
  if (!from.timestamp_enabled()) {
    std::strncpy(out, text, size - 1);
    out[size - 1] = '\0';
    return;
  }
  std::int64_t elapsed = log_clock_now() - *from.start_time();
  if (elapsed < 0) elapsed = 0;  // the wall clock was set back: count from the start rather than wrap around
  const std::uint64_t micros = static_cast<std::uint64_t>(elapsed);
  const unsigned seconds = static_cast<unsigned>(micros / 1000000u);
  const unsigned hundredths = static_cast<unsigned>((micros / 1000u) % 1000u / 10u);
  int written;
  if (from.thread_id_enabled()) {
    written = std::snprintf(out, size, "%2um %02u.%02us (%u): %s", seconds / 60, seconds % 60, hundredths,
                            static_cast<unsigned>(platform::current_thread_id()), text);
  } else {
    written = std::snprintf(out, size, "%2um %02u.%02us: %s", seconds / 60, seconds % 60, hundredths, text);
  }
  if (written < 0) out[0] = '\0';
  out[size - 1] = '\0';
}

// The common end of log_printf and log_string: prefix per default_logger, then callback or output.
int emit_through_default(const char* text) noexcept {
  char line[line_size];
  logger* to = default_logger();
  finish_line(*to, text, line, sizeof(line));
  if (log_callback callback = switches.callback.load()) return callback(line);
  return to->write(line);
}

int vlog_to(logger* to, const char* format, va_list args) noexcept {
  if (!level_allows() || to == nullptr) return 0;
  char text[line_size];
  format_line(text, sizeof(text), format, args);
  char line[line_size];
  finish_line(*to, text, line, sizeof(line));
  return to->write(line);
}

int log_to(logger* to, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const int result = vlog_to(to, format, args);
  va_end(args);
  return result;
}

}  // namespace

void set_log_level(int level) noexcept {
  switches.level.store(level);
  switches.callback.store(nullptr);
}

void set_log_callback(log_callback callback) noexcept { switches.callback.store(callback); }

int log_printf(const char* format, ...) noexcept {
  if (!level_allows()) return 0;
  char text[line_size];
  va_list args;
  va_start(args, format);
  format_line(text, sizeof(text), format, args);
  va_end(args);
  return emit_through_default(text);
}

int log_string(const char* text) noexcept {
  if (!level_allows()) return 0;
  char copy[line_size] = {};
  if (text) std::strncpy(copy, text, sizeof(copy) - 1);
  copy[sizeof(copy) - 1] = '\0';
  return emit_through_default(copy);
}

int log_text(const char* text) noexcept {
  if (text == nullptr) return 0;
  if (log_callback callback = switches.callback.load()) return callback(text);
  logger* to = default_logger();
  if (!to->timestamp_enabled()) return to->write(text);
  char line[line_size];
  finish_line(*to, text, line, sizeof(line));
  return to->write(line);
}

int log_printf_to(logger* to, const char* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const int result = vlog_to(to, format, args);
  va_end(args);
  return result;
}

void log_hex(logger* to, const char* label, const unsigned char* bytes, std::size_t length) noexcept {
  if (to == nullptr) return;
  log_to(to, "%s ", label ? label : "");
  // Only the label line carries the prefix; the byte pieces continue it.
  const bool had_timestamp = to->timestamp_enabled();
  to->set_timestamp(false);
  for (std::size_t i = 0; bytes != nullptr && i < length; ++i) log_to(to, "%02X", bytes[i]);
  log_to(to, "\n");
  if (had_timestamp) to->set_timestamp(true);
}

void log_printf_direct(logger* to, const char* format, ...) noexcept {
  if (to == nullptr) return;
  char text[direct_line_size];
  va_list args;
  va_start(args, format);
  format_line(text, sizeof(text), format, args);
  va_end(args);
  char line[direct_line_size];
  finish_line(*to, text, line, sizeof(line));
  to->write(line);
}
