// A child process started by a test (no shell), with its standard output read line by line; killed when dropped.
#pragma once

#include <string>
#include <vector>

#include "platform/files/process_start.h"

namespace testing_support {

class ChildProcess {
 public:
  // Starts args[0] (a path) with the remaining arguments; its standard output is captured for read_line().
  explicit ChildProcess(const std::vector<std::string>& args) {
    if (args.empty()) return;
    platform::SpawnOptions options;
    options.program = args[0];
    options.arguments.assign(args.begin() + 1, args.end());
    options.capture_stdout = true;
    options.kill_on_drop = true;
    process_.start(options);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output, or "" when none came within `timeout_ms`.
  std::string read_line(int timeout_ms = 10000) { return process_.read_line(static_cast<uint32_t>(timeout_ms)); }

  // The process id while it runs (not yet collected), else -1.
  pid_t pid() const { return process_.pid(); }

  // Ends the process at once (SIGKILL) and collects it.
  void kill() { process_.terminate(); }

  // Waits for the process to end. Returns its exit code (128 + the signal for a process a signal ended), or -1
  // when it was never started.
  int wait() {
    if (process_.wait(platform::kWaitForever) != platform::ChildWait::exited) return -1;
    return process_.exit_code();
  }

 private:
  platform::ChildProcess process_;
};

}  // namespace testing_support
