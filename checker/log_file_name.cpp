// Log file name rule.
#include "checker/log_file_name.h"

namespace zov_check {

std::string check_log_file_name(const std::string& caller_name) {
  std::string name = caller_name.substr(0, caller_name.find(".exe"));
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name + "_internal.log";
}

}  // namespace zov_check
