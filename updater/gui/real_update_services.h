// The real update check and update engine behind the controller's service interfaces.
#pragma once

#include <memory>
#include <mutex>

#include "updater/gui/update_services.h"

class UpdateConfig;

// Returns the update check over the update service named by the configuration (`config` may be null).
std::unique_ptr<UpdateCheckService> make_update_check_service(UpdateConfig* config, std::mutex* config_lock);

// Returns the update engine on the configuration; `config_lock` is the dialog's configuration lock, which the
// engine takes for each of its accesses (and the copier's command is built under).
std::unique_ptr<UpdateEngineService> make_update_engine_service(UpdateConfig* config, std::mutex* config_lock);
