// The post-update copier: moves an unpacked update from the unzip folder into the application folder, keeping
// each replaced item in the backup folder "updateTemp/".
#pragma once

// Runs the copier on its whole command line ("<path of update_config.xml>[,true|,false]"); the other arguments
// are those of the system's entry point and are not used. Returns 0 for an empty command line, 1 otherwise.
int WinMain(void* instance, void* previous_instance, const char* command_line, int show);
