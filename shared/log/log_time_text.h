// The local date and time as text, for the updater's own log lines.
#pragma once

// Returns the current local time as "YYYY/MM/DD  hh:mm:ss" (two blanks between date and time), or "??\??" when
// the local time cannot be computed. The text lives in one static buffer that every call overwrites; not for use
// from two threads at once.
char* log_time_text() noexcept;
