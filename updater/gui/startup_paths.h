// Where the updater works and which configuration it reads, from its command line.
#pragma once

#include <functional>
#include <string>

struct StartupPaths {
  std::string commandPath;    // argv[1] (may be empty); empty without argument
  std::string workingFolder;  // ends with "/" or "\"; becomes the configuration's update_temp_path
  std::string configPath;     // the configuration file to read
  bool fromCommand = false;   // configPath is the command-line path
  bool hasArgument = false;   // argc > 1 (a start without argument is a check the user asked for)
};

// Applies the start-up rules: the working folder is the command-line path up to its later separator ("/" or
// "\"), or `defaultWorkingFolder()` (the per-user product folder + "Temp/") when there is none; the configuration
// is the command-line path when it names something that exists, else the working folder + "updateTemp/" +
// "update_config.xml". `defaultWorkingFolder` is called only when needed.
StartupPaths resolve_startup_paths(int argc, const char* const* argv,
                                   const std::function<std::string()>& defaultWorkingFolder);
