// Small pieces every transfer of the network layer shares: the holder of the file a body is written to, what
// counts as a successful answer, and matching a header line's name.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string_view>

#include "platform/ascii_case.h"

namespace transfer_common {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
// Closes the file when it goes out of scope; release() it to close it yourself and see the result.
using FileHolder = std::unique_ptr<std::FILE, FileCloser>;

// 2xx: the body is the thing asked for; anything else is an error page or a redirect.
constexpr bool is_success_status(long status) { return status >= 200 && status < 300; }

// True when the header line of `length` bytes starts with `name` (lower case), compared without regard to case.
inline bool header_named(const char* line, std::size_t length, std::string_view name) {
  return length >= name.size() && platform::equal_folded(std::string_view(line, name.size()), name);
}

}  // namespace transfer_common
