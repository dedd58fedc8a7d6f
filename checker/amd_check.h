// AMD check: the AMD in-process server registered and loadable, and an OpenCL GPU that answers two queries.
#pragma once

#include <cstdint>
#include <string>

#include "checker/checker_context.h"

namespace zov_check {

constexpr int32_t kAtiFilterType = 7;

// The registry key holding the AMD server's path as its default value, below HKEY_CLASSES_ROOT.
extern const char kAtiComServerKey[];

// The path registered for the AMD class when that library loads (it is freed at once), else "".
std::string get_ati_com_server_path(CheckerContext& context);
// get_ati_com_server_path with any raised error turned into "".
std::string try_get_ati_com_server_path(CheckerContext& context);
// 7 or 0; decided on the first call, later calls return the stored value.
int32_t detect_ati_filter_type(CheckerContext& context);
// detect_ati_filter_type, logged; an error raised below gives 0 without a log line.
int32_t get_ati_filter_type(CheckerContext& context);

}  // namespace zov_check
