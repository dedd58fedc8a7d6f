// ZovCore: the engine object that owns the three channel FIFOs, the module registry and the shared configuration,
// and runs the request loop (main thread) and the control thread with the parent watchdog.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/core/core_config.h"
#include "engine/core/core_module.h"
#include "engine/core/message_object.h"
#include "engine/core/module_descriptor.h"
#include "engine/core/module_worker.h"

namespace libutilos {
class FifoStream;
}

class ZovCore {
 public:
  // Entries of each channel FIFO.
  static constexpr uint32_t channel_entries = 512;
  // Wait of one control-FIFO attempt, and the time its empty waits must add up to before the parent is checked.
  static constexpr uint32_t control_wait_ms = 2000;
  static constexpr int64_t watchdog_idle_ms = 60000;

  // Creates the configuration with its defaults and the FIFOs channel_name + "-re", "-se" and "-ctl" (in this
  // order), each of `fifo_size` bytes and 512 entries, and takes back the entries a dead engine left being read on
  // "-se" and "-ctl" and the write it left pending on "-re": the caller holds the channel's claim. Modules are made
  // from `modules`, which must outlive the engine. Throws smart::module_error when a FIFO cannot be created.
  ZovCore(const std::string& channel_name, int32_t fifo_size, const zovcore::module_table& modules);
  // Stops the control thread if it still runs (it reads this object), joins module workers, releases the rest.
  virtual ~ZovCore();
  ZovCore(const ZovCore&) = delete;
  ZovCore& operator=(const ZovCore&) = delete;

  // Turns the parent watchdog on for the process whose executable path contains `name` and whose id is `pid`.
  void set_parent_process(const std::string& name, int32_t pid);
  // Sets the quiet time of the watchdog (watchdog_idle_ms unless changed); call before start_control_thread.
  void set_watchdog_quiet_ms(int64_t quiet_ms) { watchdog_quiet_ms = quiet_ms; }

  // Starts the control thread (control FIFO, pause/resume, stop/abort, parent watchdog).
  void start_control_thread();
  // Serves requests on the main thread until stop, abort or an exception ends it; then tells running modules to
  // stop (the configuration's abort flag).
  void message_loop();
  // Joins every module worker that is still joinable, without a time limit, and frees those modules.
  void join_all_modules();

  // Holds the request loop / lets it go on (control thread; also usable by tests of the loop).
  void pause_engine();
  void resume_engine();

 private:
  // The registry: every module made, by its handle (unique while it lives), with the kind it was made under, so
  // that creating, finding and freeing one costs the same however many there are.
  struct registered_module {
    int32_t kind;
    std::shared_ptr<zovcore::core_module> module;
  };
  using module_registry = std::unordered_map<int32_t, registered_module>;
  using thread_map = std::map<std::shared_ptr<zovcore::core_module>, std::unique_ptr<zovcore::module_worker>>;

  // A request as copied out of its block. Not answerable when the block is too short to hold a reply key the
  // parent wrote; without a message when the block does not hold the request its header describes (`error`).
  struct request_copy {
    bool answerable = false;
    int32_t reply_key = 0;
    std::unique_ptr<mobile::message_object> message;
    std::string error;
  };

  // Request loop and dispatcher.
  static request_copy copy_request(const uint8_t* block, std::size_t block_size);
  void dispatch_request(const request_copy& request);
  void dispatch_copy(const mobile::message_object& request);
  std::unique_ptr<mobile::message_object> alloc_reply(std::size_t size);
  void commit_reply(int32_t reply_key);
  void send_error_reply(int32_t reply_key, const std::string& text);
  void apply_configure(const mobile::message_object& request);
  void module_request(const mobile::message_object& request);
  bool stopping() const { return stop_requested.load() || abort_requested.load(); }

  // Module registry, factory and worker threads.
  void create_module(const mobile::message_object& request);
  std::shared_ptr<zovcore::core_module> find_module(int32_t kind, int32_t handle) const;
  void unregister_module(const std::shared_ptr<zovcore::core_module>& module);
  void start_module(const std::shared_ptr<zovcore::core_module>& module);
  void wait_module(const mobile::message_object& request);
  // Frees the modules whose workers a wait has joined; with join_all, joins every worker first.
  void reap_module_threads(bool join_all);
  int32_t next_module_handle();

  // Control thread. stop_control_thread makes it end (within one control wait) and joins it; only the destructor
  // calls it, since the thread reads this object until it ends.
  void control_thread();
  void stop_control_thread();

  std::string channel_name;
  int32_t fifo_size;
  int32_t poll_ms = 200;
  std::shared_ptr<libutilos::FifoStream> reply_fifo;
  std::shared_ptr<libutilos::FifoStream> request_fifo;
  std::shared_ptr<libutilos::FifoStream> control_fifo;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> abort_requested{false};
  module_registry modules;
  thread_map module_threads;
  std::vector<std::shared_ptr<zovcore::core_module>> joined_modules;  // joined by a wait, not yet freed
  std::shared_ptr<zovcore::core_config> config;
  std::string parent_name;
  int32_t parent_pid = 0;
  int64_t watchdog_quiet_ms = watchdog_idle_ms;
  bool paused = false;
  std::mutex pause_lock;
  std::condition_variable pause_cond;

  const zovcore::module_table& module_factory;
  std::size_t largest_reply = 0;         // largest block the reply FIFO can ever hold
  int32_t last_handle = 0;               // handles are non-zero ids from this counter
  std::thread control;                   // joined before the engine goes away
  std::atomic<bool> control_shutdown{false};
};

namespace zovcore {

// What a run of the engine takes besides its command line.
struct engine_settings {
  // Quiet time of the control FIFO before the parent watchdog looks at the parent. The program keeps the minute;
  // only the tests' engine shortens it.
  int64_t watchdog_quiet_ms = ZovCore::watchdog_idle_ms;
};

// Exit codes of the engine besides 0 (every orderly end, also with fewer than three arguments). Each comes with one
// line on standard error that says why.
constexpr int exit_no_channel = 2;    // the FIFO size is out of range, or the channel cannot be claimed or created
constexpr int exit_channel_busy = 3;  // another live engine holds the channel

// Parses the command line, claims the channel (platform::ObjectClaim on the channel name), takes back what a dead predecessor left on it and runs the engine
// to its end. Returns the process exit code above. Modules are made from `modules`.
int run_engine(int argc, const char* const* argv, const module_table& modules,
               const engine_settings& settings = engine_settings());

}  // namespace zovcore
