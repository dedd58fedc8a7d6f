// The copier's command line: the configuration path, the logging switch, and the log file that follow from it.
#pragma once

#include <string>

struct CopyCommandLine {
  std::string config_path;  // the text before the last ",", or the whole text when it has none
  bool logging = true;      // false unless there is no "," or the text after the last one is exactly "true"
  std::string log_folder;   // config_path up to its last "/" or "\" (inclusive); "" when it has neither
};

// Splits the whole command line (the text after the program name). The log folder of an empty command line is
// left empty: the caller takes the per-user one.
CopyCommandLine parse_copy_command_line(const std::string& text);
