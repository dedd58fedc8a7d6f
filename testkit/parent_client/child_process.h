// zovtest::child_process: a program started without a shell, with a timed wait for its exit code; killed when dropped.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/process_start.h"

namespace zovtest {

class child_process {
 public:
  child_process() = default;
  // Kills the process (SIGKILL) and reaps it when it still runs.
  ~child_process();
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // Starts `arguments[0]` (a path) with the given arguments; the child inherits the environment and standard
  // output; its standard error goes to `stderr_path` when not empty, its standard output to `stdout_path` when not
  // empty (its standard input is then /dev/null). A path may name a pipe (a FIFO that has a reader). Returns false
  // when it cannot be started.
  bool start(const std::vector<std::string>& arguments, const std::string& stderr_path = std::string(),
             const std::string& stdout_path = std::string());

  // Returns the process id (0 before start and after it has been reaped).
  pid_t pid() const;
  // True while started and not yet reaped.
  bool running() const;
  // Returns how many threads the process runs (0 when it does not run or its threads cannot be read).
  int thread_count() const;

  // Waits up to `timeout_ms` for the process to end and reaps it. Returns its exit code, 128 + the signal number
  // when a signal ended it, or nothing when it still runs at the time-out (or was never started).
  std::optional<int> wait_exit(int timeout_ms);
  // Returns the exit code of a process that has already been reaped, or nothing.
  std::optional<int> exit_code() const { return exit_code_; }

  // Sends SIGKILL and reaps the process. Does nothing when it does not run.
  void kill();

 private:
  std::unique_ptr<platform::ChildProcess> process_;
  std::optional<int> exit_code_;
};

}  // namespace zovtest
