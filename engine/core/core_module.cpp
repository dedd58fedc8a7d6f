// The module base classes: wait-time selection, the shared connect, and the two FIFO waits of every run loop.
#include "engine/core/core_module.h"

#include <cstdio>
#include <exception>
#include <string>

#include "engine/core/connect_text.h"
#include "engine/core/fifo_block.h"
#include "engine/core/shared_fifo.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

namespace zovcore {
namespace {
constexpr const char* base_tag = "module_base";

std::shared_ptr<libutilos::FifoStream> make_data_fifo(const std::string& name, int32_t size) {
  return make_shared_fifo(name, size, data_fifo_entries, base_tag, "fifostream");
}
}  // namespace

core_module::core_module(int32_t module_kind, std::shared_ptr<core_config> config)
    : module_kind_(module_kind), config_(std::move(config)) {
  if (config_ != nullptr) {
    mode_ = config_->mode;
    const int32_t configured = mode_ == 1 ? config_->short_wait_ms : config_->long_wait_ms;
    wait_ms_ = configured > fallback_wait_ms ? configured : fallback_wait_ms;
  }
}

core_module::~core_module() = default;

void core_module::require_payload(const mobile::message_object* request, std::size_t minimum_size, const char* tag) {
  if (request == nullptr || request->payload_size() < 0 ||
      static_cast<std::size_t>(request->payload_size()) < minimum_size)
    throw smart::module_error(tag, "payload is shorter than its layout");
}

trans_core_module::trans_core_module(int32_t module_kind, std::shared_ptr<core_config> config)
    : core_module(module_kind, std::move(config)) {}

trans_core_module::~trans_core_module() = default;

void trans_core_module::connect(const mobile::message_object* request, reply_holder& reply) {
  if (request == nullptr) throw smart::module_error(base_tag, "msg is empty");
  // The text ends at its first zero byte: a payload of only a terminator is an empty text.
  const std::string full_text = mobile::payload_text(*request);
  const std::string text = full_text.substr(0, full_text.find('\0'));
  if (text.empty()) throw smart::module_error(base_tag, "format string is empty");
  connect_request names;
  std::string error;
  if (!parse_connect_text(text, names, error)) throw smart::module_error(base_tag, error.c_str());
  if (needs_output() && names.output_size == 0) throw smart::module_error(base_tag, "output fifostream is missing");
  // The module would read the parent's requests, or write into the replies, or read back its own output.
  if (names.output_size != 0 && names.output_name == names.input_name)
    throw smart::module_error(base_tag, "input and output are the same fifo");
  if (config() != nullptr) {
    for (const std::string& channel : config()->channel_fifo_names) {
      if (names.input_name == channel || (names.output_size != 0 && names.output_name == channel))
        throw smart::module_error(base_tag, "fifo name is a channel fifo of the engine");
    }
  }

  // Both FIFOs are made before either replaces the current ones, so a failed connect leaves the module as it was.
  auto input = make_data_fifo(names.input_name, names.input_size);
  std::shared_ptr<libutilos::FifoStream> output;
  if (names.output_size != 0) output = make_data_fifo(names.output_name, names.output_size);
  input_fifo = std::move(input);
  output_fifo = std::move(output);
  reply = mobile::reply_without_payload(*request);
}

void trans_core_module::check_startable() const {
  if (input_fifo == nullptr) throw smart::module_error(base_tag, "module is not connected");
  if (needs_output() && output_fifo == nullptr) throw smart::module_error(base_tag, "output fifostream is missing");
}

uint8_t* trans_core_module::wait_write(libutilos::FifoStream& fifo, int32_t size) {
  const std::size_t largest = largest_packet(fifo);
  if (size > 0 && static_cast<std::size_t>(size) > largest)
    throw smart::module_error(base_tag, "packet is larger than the fifo");
  uint8_t* block = fifo.AcquireWriteBlockTimed(static_cast<uint32_t>(wait_ms()), size);
  while (block == nullptr) {
    if (fifo.IsEndOfStream() && fifo.GetUsedEntryCount() == 0) return nullptr;
    if (abort_requested()) throw smart::module_error(base_tag, "0");
    block = fifo.AcquireWriteBlockTimed(static_cast<uint32_t>(wait_ms()), size);
  }
  return block;
}

uint8_t* trans_core_module::wait_read(libutilos::FifoStream& fifo, uint32_t& index, uint32_t key) {
  while (!abort_requested()) {
    uint8_t* block = fifo.AcquireDataBlockTimed(static_cast<uint32_t>(wait_ms()), &index, key);
    if (block != nullptr) return block;
    // The parent may commit its last packet and mark the end between our attempt and the test of the mark:
    // one more attempt after seeing the mark delivers that packet.
    if (fifo.IsEndOfStream()) return fifo.AcquireReadBlock(&index, key);
  }
  throw smart::module_error(base_tag, 0);
}

void trans_core_module::run() {
  bool failed = false;
  try {
    for (;;) {
      uint32_t index = 0;
      uint8_t* bytes = wait_read(*input_fifo, index, mobile::data_key);
      if (bytes == nullptr) break;  // the input has ended
      input_packet packet{bytes, index, input_fifo->GetBlockCapacity(bytes)};
      try {
        take_packet(packet);
      } catch (...) {
        if (!packet.kept) input_fifo->ReleaseReadBlock(index);
        throw;
      }
      if (!packet.kept) input_fifo->ReleaseReadBlock(index);
    }
    end_of_input();
  } catch (const std::exception& error) {
    failed = report_failure(error.what());
  } catch (...) {
    failed = report_failure("unknown error");
  }
  finish_output();
  if (!failed) return;
  // The parent still writes its input and would wait for room for good: take it to its end (or the abort).
  try {
    release_input();
    uint32_t index = 0;
    while (wait_read(*input_fifo, index, mobile::data_key) != nullptr) input_fifo->ReleaseReadBlock(index);
  } catch (...) {
    // The engine aborts: nothing is left to drain for.
  }
}

bool trans_core_module::report_failure(const char* what) {
  // The engine's abort ends every wait with an error; that is an orderly end, not a failure of the module.
  if (abort_requested()) return false;
  std::fprintf(stderr, "ZovCore: %s (handle %d) failed: %s\n", name(), handle(), what);
  std::fflush(stderr);
  return true;
}

void trans_core_module::finish_output() {
  if (output_fifo != nullptr) output_fifo->SetEndOfStream(true);
}

std::size_t trans_core_module::largest_packet(libutilos::FifoStream& fifo) {
  // This engine's own mapping: the shared size record reads 0 once the parent closes its side.
  return largest_block_payload(fifo.GetMappedSize());
}

}  // namespace zovcore
