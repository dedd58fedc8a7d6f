// Command-line reading of the engine.
#include "engine/core/command_line.h"

#include <cctype>
#include <limits>

namespace zovcore {

int32_t atoi_like(const char* text) {
  if (text == nullptr) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  // The negative limit is 2147483648, one more than the positive one, so "-2147483648" gives
  // INT32_MIN exactly. Clamping after each digit keeps value far inside the int64 range.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    value = value * 10 + (*text - '0');
    if (value > limit) value = limit;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

bool parse_core_command_line(int argc, const char* const* argv, core_command_line& result) {
  if (argc < 4) return false;
  // The reset comes only after argc is checked, so a false return leaves result untouched. With
  // five arguments, the parent fields keep their defaults.
  result = core_command_line();
  result.channel_name = argv[2];
  result.fifo_size = atoi_like(argv[3]);
  if (argc >= 6) {
    result.parent_name = argv[4];
    result.parent_pid = atoi_like(argv[5]);
  }
  return true;
}

}  // namespace zovcore
