// How the checker names its log file after the program that started it.
#pragma once

#include <string>

namespace zov_check {

// The caller's executable name with everything from the first ".exe" (letter case counts) removed, A-Z lowered, and
// "_internal.log" appended: "Parent.exe" -> "parent_internal.log", "Parent.EXE" -> "parent.exe_internal.log",
// "" -> "_internal.log".
std::string check_log_file_name(const std::string& caller_name);

}  // namespace zov_check
