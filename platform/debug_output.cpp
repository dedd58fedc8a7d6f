// Debugger output to standard error, console output to standard output, both unbuffered.
#include "platform/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

void write_all(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed console writes nothing
    }
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void debug_output(const char* text) {
  if (text) write_all(STDERR_FILENO, text, std::strlen(text));
}

void console_write(const char* text, std::size_t length) {
  if (text) write_all(STDOUT_FILENO, text, length);
}

}  // namespace platform
