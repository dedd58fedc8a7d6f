// The hand-over to the copier at the end of an incremental install: its path, its one parameter, and its run.
#include "updater/core/copier_command.h"

#include <cstdint>

#include "install/update_config.h"
#include "platform/files/process_start.h"
#include "shared/log/log.h"
#include "updater/util/system_utils.h"

CopierCommand copier_command(const UpdateConfig& config, const std::string& updater_folder) {
  CopierCommand command;
  command.name = config.app_transfer_name;
  command.program = updater_folder + config.app_transfer_name;
  command.parameter = config.config_path + "," + (config.generate_log ? "true" : "false");
  return command;
}

bool run_copier(const CopierCommand& command) {
  log_printf("%s path: %s\n", command.name.c_str(), command.program.c_str());
  log_printf("Run %s param is: %s\n", command.name.c_str(), command.parameter.c_str());
  std::string resolved;
  if (command.name.empty() || !platform::find_executable(command.program, resolved)) {
    log_printf("%s cannot be started.\n", command.program.c_str());
    return false;
  }
  uint32_t exit_code = 1;
  // One argument, exactly the parameter: a working folder may hold blanks, tabs, quotes and commas.
  if (!start_program_wait(command.program.c_str(), quote_parameter(command.parameter).c_str(), kShowNormal,
                          kWaitInfinite, &exit_code)) {
    log_printf("%s could not be started.\n", command.program.c_str());
    return false;
  }
  if (exit_code != 0) {
    log_printf("%s did not complete the install (exit code %u).\n", command.name.c_str(), exit_code);
    return false;
  }
  return true;
}
