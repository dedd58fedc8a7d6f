// zovtest::engine_session: a ZovCore process started the way the parent application starts it, with a channel name
// of its own and the parent's side of the channel opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/parent_client/child_process.h"
#include "testkit/parent_client/parent_channel.h"

namespace zovtest {

struct engine_options {
  std::string engine_path;            // the ZovCore program (default_engine_path() when empty)
  int32_t fifo_size = 1 << 20;        // bytes of each channel FIFO
  std::string parent_name;            // with parent_pid: the process the engine watches
  int32_t parent_pid = 0;
  std::string stderr_path;            // the engine's standard error goes here when not empty
  std::string stdout_path;            // the engine's standard output goes here when not empty
};

// Returns the command line a parent starts an engine with on `channel_name`:
// "<path> parent <channel> <fifo_size> [<parent_name> <parent_pid>]".
std::vector<std::string> engine_command_line(const engine_options& options, const std::string& channel_name);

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

  // Opens a channel of a fresh name and starts the engine on it (engine_command_line). Returns false when the
  // program cannot be started or the channel cannot be opened.
  bool start(const engine_options& options);
  // Starts a new engine on this session's channel, with the options of the last start, as a parent does once its
  // engine has died: the parent's side of the channel stays open, with whatever the dead engine left in it.
  // Returns false when no channel is open, an engine still runs, or the program cannot be started.
  bool start_replacement();

  parent_channel& channel() { return channel_; }
  child_process& process() { return process_; }
  const std::string& channel_name() const { return channel_name_; }

  // Sends msg_stop and waits up to `timeout_ms` for the engine to end. Returns its exit code, or nothing.
  std::optional<int> stop(int timeout_ms = 10000);
  // Sends msg_abort and waits likewise.
  std::optional<int> abort(int timeout_ms = 10000);

 private:
  std::string channel_name_;
  engine_options options_;
  child_process process_;
  parent_channel channel_;
};

}  // namespace zovtest
