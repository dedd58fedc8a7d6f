// Whether a process is running, found by part of its executable path and optionally by its id.
#pragma once

#include <string>

// Returns true when some process whose executable path contains `name` (ASCII letters compared without case) is
// running and, unless `pid` is 0, has the id `pid`. The table is read afresh on every call. A process without an
// executable image (a zombie that has not been reaped, a kernel thread) has the path "-"; processes of other users
// that may not be inspected are not seen. Returns false when no process matches or the process table cannot be
// read.
bool is_process_running(const std::string& name, int pid);

// Returns a pointer into `text` at the first occurrence of `part`, treating A-Z as equal to a-z (no other case
// folding), or null when there is none. An empty part matches at the start of a non-empty text; an empty or null
// text never matches; a null part matches nothing.
const char* find_nocase(const char* text, const char* part);
