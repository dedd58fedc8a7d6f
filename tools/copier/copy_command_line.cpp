// Parsing of the copier's command line.
#include "tools/copier/copy_command_line.h"

// Example: "C:\cfg\copy.xml,true" gives config_path "C:\cfg\copy.xml", logging true and log_folder
// "C:\cfg\". "a,TRUE" turns logging off.
CopyCommandLine parse_copy_command_line(const std::string& text) {
  CopyCommandLine result;
  result.config_path = text;
  // Only the last comma splits, so commas earlier in the path stay in config_path.
  const auto comma = text.rfind(',');
  if (comma != std::string::npos) {
    result.logging = text.compare(comma + 1, std::string::npos, "true") == 0;
    result.config_path = text.substr(0, comma);
  }
  const auto separator = result.config_path.find_last_of("/\\");
  if (separator != std::string::npos) result.log_folder = result.config_path.substr(0, separator + 1);
  return result;
}
