// Starting and ending an engine process for the parent test client.
#include "testkit/parent_client/engine_session.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

namespace zovtest {

// Builds "zovtest-<pid>-<count>-<random>". The atomic counter keeps names made in one process
// apart, and the low 24 bits of a random draw add a part that differs between runs.
std::string unique_channel_name() {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  return "zovtest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
         std::to_string(random() & 0xFFFFFF);
}

// A non-empty ZOV_CORE_PATH wins, and an empty one counts as unset. After that come the build-time
// path, then the bare program name.
std::string default_engine_path() {
  const char* path = std::getenv("ZOV_CORE_PATH");
  if (path != nullptr && *path != '\0') return path;
#ifdef ZOV_DEFAULT_CORE_PATH
  return ZOV_DEFAULT_CORE_PATH;
#else
  return "ZovCore";
#endif
}

engine_session::~engine_session() {
  // stop() is only tried on a running engine. An empty optional from it means the engine did not
  // exit within 5000 ms, and the process is then killed.
  if (process_.running() && !stop(5000)) process_.kill();
}

std::vector<std::string> engine_command_line(const engine_options& options, const std::string& channel_name) {
  std::vector<std::string> arguments = {options.engine_path.empty() ? default_engine_path() : options.engine_path,
                                        "parent", channel_name, std::to_string(options.fifo_size)};
  // The pair is added when either part is set, so a pid of 77 with no name appends "" and "77".
  if (!options.parent_name.empty() || options.parent_pid != 0) {
    arguments.push_back(options.parent_name);
    arguments.push_back(std::to_string(options.parent_pid));
  }
  return arguments;
}

bool engine_session::start(const engine_options& options) {
  // Each start takes a fresh channel name, which start_replacement later reuses.
  channel_name_ = unique_channel_name();
  options_ = options;
  // The parent opens its side first, as the parent application does; the engine opens the same objects.
  if (!channel_.open(channel_name_, options.fifo_size)) return false;
  return process_.start(engine_command_line(options_, channel_name_), options_.stderr_path, options_.stdout_path);
}

bool engine_session::start_replacement() {
  // An empty name means start() never ran.
  if (channel_name_.empty() || process_.running()) return false;
  return process_.start(engine_command_line(options_, channel_name_), options_.stderr_path, options_.stdout_path);
}

std::optional<int> engine_session::stop(int timeout_ms) {
  // An engine that has already ended gets no message; its recorded exit code is returned.
  if (!process_.running()) return process_.exit_code();
  // The send result is ignored, so the wait still runs and reports whether the engine ended.
  channel_.send_control(mobile::msg_stop, 1000);
  return process_.wait_exit(timeout_ms);
}

std::optional<int> engine_session::abort(int timeout_ms) {
  if (!process_.running()) return process_.exit_code();
  channel_.send_control(mobile::msg_abort, 1000);
  return process_.wait_exit(timeout_ms);
}

}  // namespace zovtest
