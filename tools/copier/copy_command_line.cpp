// Parsing of the copier's command line, and the check that keeps copy items inside their folders.
#include "tools/copier/copy_command_line.h"

#include "updater/util/plain_name.h"

CopyCommandLine parse_copy_command_line(const std::string& text) {
  CopyCommandLine result;
  result.config_path = text;
  const auto comma = text.rfind(',');
  if (comma != std::string::npos) {
    result.logging = text.compare(comma + 1, std::string::npos, "true") == 0;
    result.config_path = text.substr(0, comma);
  }
  const auto separator = result.config_path.find_last_of("/\\");
  if (separator != std::string::npos) result.log_folder = result.config_path.substr(0, separator + 1);
  return result;
}

bool is_safe_copy_item(const std::string& item) {
  // A relative path whose every part is a plain name ("." parts and one final separator aside): no root, no drive,
  // no "..", no control character (a line break above all has no place in a name the journal records by line).
  if (item.empty()) return false;
  std::size_t start = 0;
  while (start < item.size()) {
    std::size_t end = item.find_first_of("/\\", start);
    if (end == std::string::npos) end = item.size();
    const std::string part = item.substr(start, end - start);
    if (part != "." && !is_plain_file_name(part)) return false;
    start = end + 1;
  }
  return true;
}
