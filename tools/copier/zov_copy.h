// The post-update copier: moves an unpacked update from the unzip folder into the application folder, keeping
// each replaced item in the backup folder "updateTemp/". How a run that is cut short is finished, and what the
// exit codes and log lines mean to the updater: docs/update-copier.md.
#pragma once

// Exit codes.
constexpr int kCopyComplete = 0;   // every item of the update is in place (also: an empty command line)
constexpr int kCopyFailed = 1;     // some item is not installed; the application folder holds its old version
constexpr int kCopyScheduled = 2;  // nothing failed, but some file waits for the moves of the next start

// Runs the copier on its whole command line ("<path of update_config.xml>[,true|,false]"); the other arguments
// are those of the system's entry point and are not used. Returns one of the exit codes above.
int WinMain(void* instance, void* previous_instance, const char* command_line, int show);
