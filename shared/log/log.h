// The process-wide logging calls: a level switch, an optional line callback, and printf-style lines.
#pragma once

#include <cstddef>

#include "shared/log/logger.h"

// Receives finished lines instead of the output; its result is passed back to the logging call.
using log_callback = int (*)(const char* line);

// Sets the level (0, the initial value, silences the level-checked calls; any other value lets every line
// through) and removes the line callback.
void set_log_level(int level) noexcept;

// Installs the line callback; null removes it.
void set_log_callback(log_callback callback) noexcept;

// The calls below never throw. Lines are cut to 10239 characters (prefix included) unless stated otherwise. The
// int results carry no defined meaning: 0 when the level check stops the call, otherwise the callback's result or
// that of logger::write.

// Level-checked printf-style line through default_logger(), prefixed per its settings, or to the callback.
int log_printf(const char* format, ...) noexcept __attribute__((format(printf, 1, 2)));

// Like log_printf with a plain text in place of the formatted one.
int log_string(const char* text) noexcept;

// No level check. A callback gets the text as it is, without prefix; otherwise default_logger() writes it, prefixed
// (and then cut) when its timestamp is on, whole when it is off.
int log_text(const char* text) noexcept;

// Level-checked line through the given instance with its own prefix settings; never goes to the callback.
// Returns 0 for a null logger.
int log_printf_to(logger* to, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

// Hex dump through the given instance: "<label> " with the prefix, then each byte as "%02X" and a final "\n",
// each its own output and without prefix. Level-checked; nothing for a null logger.
void log_hex(logger* to, const char* label, const unsigned char* bytes, std::size_t length) noexcept;

// Line through the given instance without level check and without callback, cut to 1023 characters.
void log_printf_direct(logger* to, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));
