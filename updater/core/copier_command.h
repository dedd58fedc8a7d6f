// The hand-over to the copier at the end of an incremental install: its path, its one parameter, and its run.
#pragma once

#include <string>

class UpdateConfig;

// How the copier is started.
struct CopierCommand {
  std::string name;       // app_transfer_name, the copier's file name
  std::string program;    // the updater's folder + app_transfer_name
  std::string parameter;  // config_path + "," + "true" or "false" (generate_log)
};

// Builds the command from the configuration (read as it is; the caller holds its configuration lock) and the
// updater's own folder (ending in "/", as module_folder gives it).
CopierCommand copier_command(const UpdateConfig& config, const std::string& updater_folder);

// Logs "<name> path: <program>" and "Run <name> param is: <parameter>", starts the copier with the parameter as
// its one argument, exactly as it is, and waits for it without a time limit. Returns true only when the copier reported the whole new version in place (exit code 0);
// false when it could not be started (a program that is not an executable file is never handed to another opener),
// reported an incomplete install (1: failed, 2: moves left to the next start) or was ended by a signal; the exit
// code is logged.
bool run_copier(const CopierCommand& command);
