// zovcore::core_module and zovcore::trans_core_module: the base classes every codec module derives from.
//
// How a module is driven (all on the engine's main thread unless said otherwise):
//   1. The factory makes it with its module kind and the engine's shared core_config (module_table.h). The
//      constructor copies the configured wait time into wait_ms(); a later msg_configure does not change it.
//   2. msg_open_module calls open(request, reply): read the codec settings from request->payload() (check
//      request->payload_size() against the layout's size first: require_payload() does it), open the codec, and
//      put the reply message into `reply` (the dispatcher copies it to the reply FIFO when the parent wants one).
//   3. msg_connect_module calls connect(request, reply): trans_core_module parses the connect text and creates the
//      input FIFO (and the output FIFO when its size is not 0). Audio modules override needs_output() to refuse a
//      connect without an output FIFO; a module that extends connect calls trans_core_module::connect first.
//   4. msg_start_module calls check_startable() (refuses a module that is not connected), then runs
//      run() and then close() on a worker thread of its own. After the start the engine refuses further open and
//      connect requests for the module.
//   5. run() is trans_core_module's one run loop: it waits for each input packet and hands it to the module's
//      take_packet(), calls end_of_input() once the input has ended, and marks the output's end of stream once on
//      every way out. A module writes its output packets with wait_write(). Whatever a step throws ends the run:
//      the loop writes one line on standard error naming the module and the error (not for the engine's abort),
//      marks the output's end, lets go of the input the module keeps (release_input()) and drains the parent's
//      input to its end, so that the parent is never left blocked on a full input.
// open() and connect() report failures by throwing smart::module_error with the module's source tag first; the
// engine sends its what() text to the parent as a msg_error reply.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/core_config.h"
#include "engine/core/message_object.h"

namespace libutilos {
class FifoStream;
}

namespace zovcore {

// Holder of the reply a module builds in open() or connect(); empty when it builds none.
using reply_holder = std::unique_ptr<mobile::message_object>;

// Wait time of a module made without a configuration, and the floor for configured wait times: a wait of 0 ms or
// less would turn every FIFO wait into a busy loop.
constexpr int32_t fallback_wait_ms = 10;
// Number of entries of every data FIFO.
constexpr uint32_t data_fifo_entries = 512;

class core_module {
 public:
  // `config` may be null: the module then waits fallback_wait_ms per attempt and never sees an abort.
  core_module(int32_t module_kind, std::shared_ptr<core_config> config);
  virtual ~core_module();
  core_module(const core_module&) = delete;
  core_module& operator=(const core_module&) = delete;

  // Configures and opens the codec from the request's payload; puts the reply message into `reply`.
  // Throws smart::module_error on failure. `request` is null only when the engine has no request to give.
  virtual void open(const mobile::message_object* request, reply_holder& reply) = 0;
  // Attaches the data FIFOs named by the request; puts the reply message into `reply`. Throws on failure.
  virtual void connect(const mobile::message_object* request, reply_holder& reply) = 0;
  // Worker body: reads input until its end, writes output, marks the output's end of stream. Runs once, on the
  // module's worker thread. Never throws: failures are handled inside.
  virtual void run() = 0;
  // Releases the codec after run() (worker thread).
  virtual void close() = 0;

  // Throws smart::module_error when the module cannot be started yet (for example before it is connected).
  virtual void check_startable() const {}

  // Returns the module kind it was made for.
  int32_t module_kind() const { return module_kind_; }
  // Returns the per-attempt FIFO wait in ms, fixed at construction; never below fallback_wait_ms.
  int32_t wait_ms() const { return wait_ms_; }
  // Returns the configuration mode copied at construction (1 without a configuration).
  int32_t mode() const { return mode_; }
  // Returns the shared configuration (may be null).
  const std::shared_ptr<core_config>& config() const { return config_; }
  // Returns true once the engine aborts (msg_stop, msg_abort or the parent's end); read live.
  bool abort_requested() const { return config_ != nullptr && config_->abort.load(); }

  // The name of the module's row in the factory table ("module_x264_encode"), for messages; "module" until the
  // factory sets it. `name` must outlive the module (the table's string literals do).
  const char* name() const { return name_; }
  void set_name(const char* name) { name_ = name != nullptr ? name : "module"; }

  // Engine-side identity: a non-zero id that the engine gives when it registers the module; 0 before.
  int32_t handle() const { return handle_; }
  void assign_handle(int32_t handle) { handle_ = handle; }
  // True once the engine has started the module's worker.
  bool started() const { return started_.load(); }
  void mark_started() { started_.store(true); }

  // Throws smart::module_error(tag, "payload is shorter than its layout") when `request` is null or carries fewer
  // than `minimum_size` payload bytes. Open implementations call it before reading their layout.
  static void require_payload(const mobile::message_object* request, std::size_t minimum_size, const char* tag);

 private:
  int32_t module_kind_;
  std::shared_ptr<core_config> config_;
  int32_t mode_ = 1;
  int32_t wait_ms_ = fallback_wait_ms;
  int32_t handle_ = 0;
  const char* name_ = "module";
  std::atomic<bool> started_{false};
};

class trans_core_module : public core_module {
 public:
  // Both FIFOs start absent.
  trans_core_module(int32_t module_kind, std::shared_ptr<core_config> config);
  ~trans_core_module() override;

  // Parses the connect text (connect_text.h), creates the input FIFO and, when its size is not 0, the output FIFO,
  // each with data_fifo_entries entries, and puts the request's header without payload into `reply`.
  // Throws smart::module_error: "module_base msg is empty", "module_base format string is empty",
  // "module_base input fifostream size is zero", a bounded-field refusal, "module_base output fifostream is
  // missing" when needs_output() and no output is named, "module_base input and output are the same fifo",
  // "module_base fifo name is a channel fifo of the engine" for a name in the configuration's
  // channel_fifo_names, or the FIFO's own error when a FIFO cannot be created.
  void connect(const mobile::message_object* request, reply_holder& reply) override;

  // Throws "module_base module is not connected" before a successful connect.
  void check_startable() const override;

  // The one run loop of every module (see the top of this file). Never throws.
  void run() final;

  // Waits for room for one output packet of `size` bytes in `fifo`, one wait_ms() attempt at a time.
  // Returns the block to fill (commit it with fifo.CommitWriteBlock(0)); returns null when the parent has marked
  // the FIFO's end of stream and drained it. Throws smart::module_error "module_base 0" once the engine aborts, and
  // "module_base packet is larger than the fifo" for a size the FIFO can never hold.
  virtual uint8_t* wait_write(libutilos::FifoStream& fifo, int32_t size);

  // Waits for the next packet of `key` in `fifo`, one wait_ms() attempt at a time. Returns the packet (release it
  // with fifo.ReleaseReadBlock(index)) and stores its entry index in `index`; returns null once the FIFO's end of
  // stream is marked and no packet of the key is ready (a packet committed just before the mark is still
  // delivered). Throws smart::module_error "module_base 0" once the engine aborts.
  virtual uint8_t* wait_read(libutilos::FifoStream& fifo, uint32_t& index, uint32_t key);

  // True for modules that cannot work without an output FIFO (every audio module).
  virtual bool needs_output() const { return false; }

  // Marks the output FIFO's end of stream, when there is one. run() calls it once on every way out.
  void finish_output();

  // Returns the size in bytes of the largest packet the FIFO can ever hold (0 for a FIFO without a buffer).
  static std::size_t largest_packet(libutilos::FifoStream& fifo);

 protected:
  // One input packet handed to take_packet().
  struct input_packet {
    uint8_t* bytes;         // the packet in the input FIFO
    uint32_t index;         // its entry, for input_fifo->ReleaseReadBlock
    std::size_t capacity;   // bytes that may be read at `bytes` (FifoStream::GetBlockCapacity)
    bool kept = false;      // set by a step that keeps the packet and releases it itself later (a block list)
  };

  // The module's work on one input packet (worker thread). The loop releases the packet afterwards, also when the
  // step throws, unless the step set `kept`. A throw ends the run as a failure.
  virtual void take_packet(input_packet& packet) = 0;
  // The input has ended: codes or writes what the codec still holds (worker thread). A throw is a failure.
  virtual void end_of_input() = 0;
  // After a failure: releases every input packet the module still keeps, before the loop drains the input.
  virtual void release_input() {}

 private:
  // Writes the failure line of run() on standard error, unless the engine aborts. Returns true when written (the
  // run failed).
  bool report_failure(const char* what);

 protected:

  std::shared_ptr<libutilos::FifoStream> input_fifo;   // the parent writes, the module reads with key 0
  std::shared_ptr<libutilos::FifoStream> output_fifo;  // the module writes with key 0; may be absent
};

}  // namespace zovcore
