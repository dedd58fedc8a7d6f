// A test hook that stops the program at a chosen change to the file system, as a crash or a kill -9 would, or
// holds it there, as a program that is slow at that point would.
//
// Tests set $ZOV_TEST_KILL_AT to "<kind>:<n>" (for example "copy:5000" or "rename:2"); the program then kills
// itself with SIGKILL just before its n-th change of that kind. $ZOV_TEST_STOP_AT, of the same form, stops it
// with SIGSTOP there instead, so that a test can run a second program while the first is held and then let it go
// on (SIGCONT). Kinds: "copy" (a file copied), "rename" (a file or folder moved), "delete" (a file deleted),
// "mkdir", "rmdir", "write" (a file replaced whole, before its temporary file is made), "commit" (the same, once its
// temporary file is whole, before it takes the file's name), "sync" (a batch of written files put on the disk),
// "claim" (each change a lock-file claim makes: a file of its own made, named, exchanged with what stood at the
// name, or removed), "lock" (a lock file found at its name and opened, before the claim tries to lock it). Without
// the variables nothing happens. The file operations of this library call it, and test programs at the steps of the
// packet FIFO (shared/fifo/fifo_step.h).
#pragma once

namespace platform {

// Counts one change of `kind` about to be made, and ends or stops the process when it is the chosen one.
void before_file_change(const char* kind);

}  // namespace platform
