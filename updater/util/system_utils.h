// System utilities of the updater: starting programs, the Windows version table, and small system settings.
//
// Free functions over 8-bit zero-terminated texts; failures are reported only through the results (false,
// code 0, an empty text), never thrown or logged. On Linux, calls for which the system has no equivalent
// (privileges, shutdown, windows, clipboard, screen saver, version resources) take their failure path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;
constexpr int kShowNormal = 5;  // the show command both callers pass; Linux programs have no such setting

// Starts a program, or opens a document or web address with the desktop's handler, without waiting. The working
// folder is the folder part of `program` (empty: the current folder). `parameters` (or null) is split into
// arguments as the system's command lines are (blanks separate, double quotes group, \" is a quote) and passed
// without a shell. Returns true when the program or the handler was started; false when it could not be, or when
// the folder part does not fit a path buffer (kMaxPath).
bool open_program(const char* program, const char* parameters, int show);

// Quotes `text` as one parameter for open_program and start_program_wait: their split gives it back exactly, as
// one argument, whatever blanks, tabs, line breaks, quotes or backslashes it holds.
std::string quote_parameter(const std::string& text);

// As open_program, then waits up to `wait_ms` (kWaitInfinite: no limit). A program still running then is
// ended at once; otherwise its exit code is stored in `exit_code` when that is not null. Returns true whenever
// the program was started (also when it had to be ended); a document handed to the desktop returns true at once.
bool start_program_wait(const char* program, const char* parameters, int show, uint32_t wait_ms, uint32_t* exit_code);

// Runs the command line "command arguments" (the program found in $PATH when bare) with its standard output in
// `output_path` (created or truncated; standard input and error are empty) and waits up to `wait_ms`. Returns
// true with the exit code stored (when `exit_code` is not null) when it ended in time; false when the file
// cannot be created, the command line exceeds 1039 characters, the program cannot start, or it had to be ended.
bool run_command_to_file(const char* command, const char* arguments, const char* output_path, uint32_t wait_ms,
                         uint32_t* exit_code);

// True when the system is NT-based (Linux answers as such unless the version record was set otherwise).
// Cached on first use.
bool is_windows_nt();

// True when the major version is 6. Cached on first use.
bool is_windows_version6();

// The system's name and code from the version table ("Windows XP" is 9 ... "Windows Server 2008 R2" 15).
// `text` (or null) of `size` bytes is emptied, then receives the name when it fits (23 bytes always suffice).
// Returns the code, or 0 (and an empty text) for a version outside the table or a failed query; only a
// non-zero answer is cached.
int32_t windows_os_name(char* text, std::size_t size);

// Forgets the cached version answers, so that the next calls ask the version record again. For tests that
// change the record.
void reset_windows_version_cache();

// True when a 32-bit process runs on a 64-bit system; this build is native, so false.
bool is_wow64();

// Privileges and shutdown have no Linux equivalent for a desktop program: they report false.
bool set_process_privilege(void* process, const char* privilege_name, bool enable);
bool enable_shutdown_privilege();
bool shutdown_windows(int power_off);

// Sleeps the calling thread.
void sleep_ms(uint32_t milliseconds);

// Window calls without a window system handle: set_topmost reports false, switch_to_window does nothing.
bool set_topmost(void* window);
void switch_to_window(void* window);

// Removes every CR and LF in place; the other characters keep their order. Null is ignored.
void strip_newlines(char* text);

// The clipboard has no equivalent without a window: false, `buffer` untouched.
bool clipboard_text(char* buffer, std::size_t capacity);

// The screen-saver time-out has no equivalent: does nothing.
void suspend_screen_saver(int suspend);

// Returns 1.
int32_t always_true();

// Free bytes (all, not only the caller's quota) of the file system holding the system ("/"); 0 when it cannot
// be queried.
uint64_t system_drive_free_bytes();

// Version resources do not exist on Linux: `buffer` is emptied and the result is false.
bool file_version_text(const char* path, char* buffer, std::size_t capacity);

// The HTTP proxy the user configured ($http_proxy, else $HTTP_PROXY). Returns 1 when one is set, else 0.
// When `output` is not null it receives the proxy without its "http://" prefix if that fits `size`, else "".
int32_t http_proxy_setting(char* output, std::size_t size);
