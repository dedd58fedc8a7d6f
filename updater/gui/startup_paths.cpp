// The updater's start-up path rules.
#include "updater/gui/startup_paths.h"

#include "install/file_utils.h"

StartupPaths resolve_startup_paths(int argc, const char* const* argv,
                                   const std::function<std::string()>& defaultWorkingFolder) {
  StartupPaths paths;
  paths.hasArgument = argc > 1;
  if (paths.hasArgument && argv[1] != nullptr) paths.commandPath = argv[1];
  if (!paths.commandPath.empty()) {
    // Either separator counts, and the working folder keeps it: "/tmp/x/cfg.xml" gives "/tmp/x/".
    // A bare "cfg.xml" gives no folder.
    const std::size_t separator = paths.commandPath.find_last_of("/\\");
    if (separator != std::string::npos) paths.workingFolder = paths.commandPath.substr(0, separator + 1);
  }
  if (paths.workingFolder.empty()) paths.workingFolder = defaultWorkingFolder();
  // A path that does not exist still sets the working folder, but then the configuration path is
  // built from that folder: "/tmp/x/updateTemp/update_config.xml".
  paths.fromCommand = !paths.commandPath.empty() && path_exists(paths.commandPath.c_str());
  paths.configPath = paths.fromCommand ? paths.commandPath : paths.workingFolder + "updateTemp/update_config.xml";
  return paths;
}
