// The clock behind the elapsed-time prefix of log lines: wall-clock microseconds, replaceable by tests.
#pragma once

#include <cstdint>

// A clock giving microseconds; only differences between two readings are used.
using log_clock_function = std::int64_t (*)();

// Returns the current time in microseconds from the installed clock (the system wall clock by default).
std::int64_t log_clock_now() noexcept;

// Installs the clock that logger start times and line prefixes read; null restores the wall clock.
// Meant for tests, which need fixed elapsed times; set it before the loggers under test are created.
void set_log_clock(log_clock_function clock) noexcept;
