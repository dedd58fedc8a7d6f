// Starting programs without a shell, waiting for them with a time limit, and opening documents by the desktop.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// How to start one program.
struct SpawnOptions {
  std::string program;                 // a path, or a bare name looked up in $PATH
  std::vector<std::string> arguments;  // passed as they are (no shell, no expansion), after the program name
  std::string working_folder;          // empty: the caller's current folder
  std::string stdout_path;             // empty: inherit the caller's standard streams; otherwise this file is
                                       // created (truncated) as standard output, input and error are /dev/null
  std::string stderr_path;             // not empty: standard error goes to this file (created, truncated)
  bool capture_stdout = false;         // standard output goes to a pipe that read_line() reads
  bool kill_on_drop = false;           // the holder's destructor ends the program (SIGKILL) and collects it
};

enum class ChildWait { exited, timed_out, failed };

// One started program. Non-copyable; a program that is neither waited for nor terminated when the holder goes
// away keeps running, and a background thread collects its exit so that it leaves no zombie behind.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts the program. Returns false (and starts nothing) when the output file cannot be created, the
  // program cannot be found or run, or the working folder cannot be entered.
  bool start(const SpawnOptions& options);

  // Waits up to `timeout_ms` (kWaitForever: no limit) for the program to end. `exited` makes exit_code() valid.
  ChildWait wait(uint32_t timeout_ms);

  // Ends the program at once (SIGKILL) and collects it. Returns true when it is gone.
  bool terminate();

  // The next line of the program's standard output (without its line feed) when it was started with
  // capture_stdout; "" when no whole line came within `timeout_ms` or the output ended.
  std::string read_line(uint32_t timeout_ms);

  // The exit status once `wait` returned `exited`: the program's exit code, or 128 + the signal that ended it.
  int exit_code() const { return exit_code_; }
  bool running() const { return pid_ > 0; }
  // The process id while it runs (not yet collected), else -1.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
  bool kill_on_drop_ = false;
  int output_fd_ = -1;          // read end of the captured standard output
  std::string output_buffer_;   // bytes read but not yet handed out as a line
};

// Looks a program up as the start would: a name with "/" is taken as it is, a bare name is searched in $PATH.
// Returns true and sets `resolved` when it names an executable regular file.
bool find_executable(const std::string& program, std::string& resolved);

// Opens a document, folder or web address with the desktop's handler ("xdg-open", looked up in $PATH), without
// waiting for the handler. Returns true when the opener was started.
bool open_with_desktop(const std::string& target);

}  // namespace platform
