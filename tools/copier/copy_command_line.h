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

// True when `item` (an entry of copy_config's file_names) names something inside the folder it is joined to:
// a relative path whose parts ("." parts and one final "/" or "\" aside) are each a plain file name
// (is_plain_file_name): so not empty, not absolute, no drive letter, no "..", no empty part, no control character.
bool is_safe_copy_item(const std::string& item);
