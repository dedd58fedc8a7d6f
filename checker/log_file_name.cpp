// Log file name rule.
#include "checker/log_file_name.h"

#include "platform/ascii_case.h"

namespace zov_check {

std::string check_log_file_name(const std::string& caller_name) {
  return platform::lowered(caller_name.substr(0, caller_name.find(".exe"))) + "_internal.log";
}

}  // namespace zov_check
