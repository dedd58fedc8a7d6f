// Parsing of the copier's command line, and the check that keeps copy items inside their folders.
#include "tools/copier/copy_command_line.h"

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
  if (item.empty() || item[0] == '/' || item[0] == '\\') return false;
  // A control character (a line break above all) has no place in a file name the journal records by line.
  for (const char c : item) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  const bool drive_letter = (item[0] >= 'A' && item[0] <= 'Z') || (item[0] >= 'a' && item[0] <= 'z');
  if (item.size() >= 2 && drive_letter && item[1] == ':') return false;
  std::size_t start = 0;
  while (start <= item.size()) {
    std::size_t end = item.find_first_of("/\\", start);
    if (end == std::string::npos) end = item.size();
    if (item.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}
