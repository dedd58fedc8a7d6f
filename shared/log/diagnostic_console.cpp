// Diagnostic console state: one process-wide open/closed switch in front of standard output.
#include "shared/log/diagnostic_console.h"

#include <atomic>
#include <cstring>

#include "platform/debug_output.h"

namespace diagnostic_console {
namespace {

// Stands in for the console handle: closed (INVALID_HANDLE_VALUE) until opened.
std::atomic<bool> console_open{false};

}  // namespace

void open() noexcept { console_open.store(true); }

void write(const char* text) noexcept {
  if (text && console_open.load()) platform::console_write(text, std::strlen(text));
}

void close() noexcept { console_open.store(false); }

bool is_open() noexcept { return console_open.load(); }

}  // namespace diagnostic_console
