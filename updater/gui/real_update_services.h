// The real update check behind the controller's service interface.
#pragma once

#include <memory>
#include <mutex>

#include "updater/gui/update_services.h"

class UpdateConfig;

// Returns the update check over the update service named by the configuration (`config` may be null).
std::unique_ptr<UpdateCheckService> make_update_check_service(UpdateConfig* config, std::mutex* config_lock);
