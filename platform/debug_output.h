// Where debugger output and the diagnostic console go on Linux.
#pragma once
#include <cstddef>

namespace platform {

// Debugger output (OutputDebugStringA): the text goes to standard error as it is.
void debug_output(const char* text);

// Diagnostic console output: `length` bytes of `text` go to standard output, unbuffered.
void console_write(const char* text, std::size_t length);

}  // namespace platform
