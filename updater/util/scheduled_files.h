// Moves and deletions of the updater, now or, when a file is in use, at the next start: the pending-operations
// list on NT-based systems, the old "wininit.ini" on the others.
//
// Free functions over 8-bit zero-terminated paths and caller-supplied buffers; none throws or logs. Paths are
// limited to kMaxPath (file_utils.h): a path that does not fit makes the call fail instead of being cut.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of move_file_or_schedule and delete_file_or_schedule.
constexpr int32_t kFileDoneNow = 0;    // moved or deleted at once
constexpr int32_t kFileFailed = 1;     // nothing done (for a deletion: also "no such file")
constexpr int32_t kFileScheduled = 2;  // recorded for the next start

// Writes the path of "wininit.ini" in the system folder into `buffer` (`size` bytes). False when the system
// folder is unknown or the path does not fit.
bool wininit_ini_path(char* buffer, std::size_t size);

// Appends "new=existing" (short forms) under "[rename]" to wininit.ini, writing the "[rename]" line first when
// the file has none. False and nothing written when either path does not exist, is not absolute or holds a line
// break, the new path holds "=", or the file cannot be opened.
bool wininit_rename(const char* existing, const char* new_path);

// Appends "NUL=path" under "[rename]" to wininit.ini as wininit_rename does. False when the path does not exist
// or the file cannot be opened.
bool wininit_delete(const char* path);

// Moves `existing` to `new_path` without replacing anything there; when that fails, records the move (replacing
// the target) for the next start. Returns kFileDoneNow, kFileScheduled or kFileFailed.
int32_t move_file_or_schedule(const char* existing, const char* new_path);

// Deletes a file; when that fails (and the file exists), records the deletion for the next start. Returns
// kFileDoneNow, kFileScheduled, or kFileFailed (also for a missing file).
int32_t delete_file_or_schedule(const char* path);
