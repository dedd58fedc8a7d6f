// The engine's command line: ignored first argument, channel name, FIFO size, optional parent name and id.
#pragma once

#include <cstdint>
#include <string>

namespace zovcore {

struct core_command_line {
  std::string channel_name;
  int32_t fifo_size = 0;      // bytes for each channel FIFO
  std::string parent_name;    // empty: no parent watchdog
  int32_t parent_pid = 0;     // 0: no parent watchdog
};

// Converts like atoi: leading white space, optional sign, decimal digits; no digits give 0. Values beyond the int32
// range are clamped to it instead of overflowing.
int32_t atoi_like(const char* text);

// Reads the arguments after the program path (argv[1] on). Returns false when fewer than three are given: the
// engine then ends at once. Parent name and id are taken only when both are present.
bool parse_core_command_line(int argc, const char* const* argv, core_command_line& result);

}  // namespace zovcore
