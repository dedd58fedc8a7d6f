// zovtest::engine_session: a ZovCore process started the way the parent application starts it, with a channel name
// of its own and the parent's side of the channel opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "testkit/parent_client/child_process.h"
#include "testkit/parent_client/parent_channel.h"

namespace zovtest {

struct engine_options {
  std::string engine_path;            // the ZovCore program (default_engine_path() when empty)
  int32_t fifo_size = 1 << 20;        // bytes of each channel FIFO
  std::string parent_name;            // with parent_pid: the process the engine watches
  int32_t parent_pid = 0;
  std::string stderr_path;            // the engine's standard error goes here when not empty
};

// Returns a channel name no other session of this machine uses ("zovtest-<pid>-<count>-<random>").
std::string unique_channel_name();

// Returns $ZOV_CORE_PATH when set, else the ZovCore this kit was built beside.
std::string default_engine_path();

class engine_session {
 public:
  engine_session() = default;
  // Stops a running engine (msg_stop, then SIGKILL when it has not ended within 5 s).
  ~engine_session();
  engine_session(const engine_session&) = delete;
  engine_session& operator=(const engine_session&) = delete;

  // Starts the engine as "<path> parent <channel> <fifo_size> [<parent_name> <parent_pid>]" and opens the channel.
  // Returns false when the program cannot be started or the channel cannot be opened.
  bool start(const engine_options& options);

  parent_channel& channel() { return channel_; }
  child_process& process() { return process_; }
  const std::string& channel_name() const { return channel_name_; }

  // Sends msg_stop and waits up to `timeout_ms` for the engine to end. Returns its exit code, or nothing.
  std::optional<int> stop(int timeout_ms = 10000);
  // Sends msg_abort and waits likewise.
  std::optional<int> abort(int timeout_ms = 10000);

 private:
  std::string channel_name_;
  child_process process_;
  parent_channel channel_;
};

}  // namespace zovtest
