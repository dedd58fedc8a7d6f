// zovtest::child_process over the platform layer's program start.
#include "testkit/parent_client/child_process.h"

#include <filesystem>
#include <string>

namespace zovtest {

child_process::~child_process() { kill(); }

bool child_process::start(const std::vector<std::string>& arguments, const std::string& stderr_path,
                          const std::string& stdout_path) {
  // Refuses a second start while the earlier process still runs, and an empty list, which has no
  // program in arguments[0].
  if (running() || arguments.empty()) return false;
  platform::SpawnOptions options;
  options.program = arguments[0];
  options.arguments.assign(arguments.begin() + 1, arguments.end());
  options.stderr_path = stderr_path;
  options.stdout_path = stdout_path;
  options.kill_on_drop = true;
  process_ = std::make_unique<platform::ChildProcess>();
  if (!process_->start(options)) {
    process_.reset();
    return false;
  }
  // The earlier run's exit code is cleared only after a successful start, so a failed start keeps
  // it.
  exit_code_.reset();
  return true;
}

pid_t child_process::pid() const { return running() ? process_->pid() : 0; }

bool child_process::running() const { return process_ && process_->running(); }

int child_process::thread_count() const {
  if (!running()) return 0;
  std::error_code error;
  int count = 0;
  // Counts the entries of /proc/<pid>/task, one per thread; any error opening or advancing the
  // directory stops the count at what was counted so far.
  for (std::filesystem::directory_iterator task("/proc/" + std::to_string(pid()) + "/task", error), end;
       !error && task != end; task.increment(error))
    ++count;
  return count;
}

std::optional<int> child_process::wait_exit(int timeout_ms) {
  if (!running()) return exit_code_;
  // A negative timeout is treated as 0, a single check. After a time-out, exit_code_ keeps its
  // previous value.
  if (process_->wait(static_cast<uint32_t>(timeout_ms < 0 ? 0 : timeout_ms)) != platform::ChildWait::exited)
    return std::nullopt;
  exit_code_ = process_->exit_code();
  return exit_code_;
}

void child_process::kill() {
  if (!running()) return;
  // The exit code is stored only when terminate() reports success.
  if (process_->terminate()) exit_code_ = process_->exit_code();
}

}  // namespace zovtest
