// The process's diagnostic console. On Linux the console is the terminal the program writes its standard output to.
#pragma once

namespace diagnostic_console {

// Opens the console when it is closed (nothing to allocate on Linux: it becomes standard output); no-op when open.
void open() noexcept;

// Writes the text's bytes without the terminating zero; writes nothing while the console is closed or for null.
void write(const char* text) noexcept;

// Closes the console when it is open; later writes go nowhere until it is opened again.
void close() noexcept;

// Returns whether the console is open.
bool is_open() noexcept;

}  // namespace diagnostic_console
