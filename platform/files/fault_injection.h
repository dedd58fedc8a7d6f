// A test hook that stops the program at a chosen change to the file system, as a crash or a kill -9 would.
//
// Tests set $ZOV_TEST_KILL_AT to "<kind>:<n>" (for example "copy:5000" or "rename:2"); the program then kills
// itself with SIGKILL just before its n-th change of that kind. Kinds: "copy" (a file copied), "rename" (a file
// or folder moved), "delete" (a file deleted), "mkdir", "rmdir", "write" (a file replaced whole). Without the
// variable nothing happens. Only the file operations of this library call it.
#pragma once

namespace platform {

// Counts one change of `kind` about to be made, and ends the process when it is the chosen one.
void before_file_change(const char* kind);

}  // namespace platform
