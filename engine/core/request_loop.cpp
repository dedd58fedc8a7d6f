// The request loop on the main thread and the dispatcher that acts on each request and writes its reply.
#include <cstring>
#include <exception>
#include <string>

#include "engine/core/fifo_block.h"
#include "engine/core/zov_core.h"
#include "shared/error/module_error.h"
#include "shared/fifo/fifo_stream.h"

using mobile::message_object;

void ZovCore::message_loop() {
  try {
    const auto hold_while_paused = [this] {
      std::unique_lock<std::mutex> hold(pause_lock);
      pause_cond.wait(hold, [this] { return !paused; });
    };
    for (;;) {
      hold_while_paused();
      uint32_t index = 0;
      const uint8_t* block =
          request_fifo->AcquireReadBlockTimed(static_cast<uint32_t>(5 * poll_ms), &index, mobile::request_key);
      if (block != nullptr) {
        // The request is released as soon as it is copied out: a request that holds the loop (a wait) or an engine
        // killed while serving it must not keep its entry, which would stop the read index for good.
        const request_copy request = copy_request(block, request_fifo->GetBlockCapacity(block));
        request_fifo->ReleaseReadBlock(index);
        // A pause that came while the loop waited for this request holds it too.
        hold_while_paused();
        // A request that arrives after stop or abort is not acted on: modules are already told to end.
        if (stopping()) break;
        dispatch_request(request);
      }
      if (stopping()) break;
      if (!joined_modules.empty()) reap_module_threads(false);
    }
  } catch (...) {
    // The stop value thrown by alloc_reply, or anything the dispatcher let through: the loop ends.
  }
  // However the loop ended, running modules must leave their FIFO waits before they are joined.
  config->abort.store(true);
}

ZovCore::request_copy ZovCore::copy_request(const uint8_t* block, std::size_t block_size) {
  request_copy copy;
  // A block too short to hold a reply key the parent wrote (a request of 1 to 7 bytes) gets no reply: bytes 4 to 7
  // of it may be left over from an earlier packet, and an answer under that key would reach another request.
  if (block == nullptr ||
      zovcore::surely_written_bytes(block_size) < offsetof(mobile::message_header, reply_key) + 4)
    return copy;
  copy.answerable = true;
  copy.reply_key = zovcore::load_i32_le(block + offsetof(mobile::message_header, reply_key));
  // Copied once, bounded by its block: the parent may still write there.
  copy.message = message_object::copy_of_block(block, block_size, copy.error);
  return copy;
}

void ZovCore::dispatch_request(const request_copy& request) {
  if (!request.answerable) return;
  if (request.message == nullptr) {
    send_error_reply(request.reply_key, request.error);
    return;
  }
  try {
    dispatch_copy(*request.message);
  } catch (const std::exception& failure) {
    send_error_reply(request.reply_key, failure.what());
  }
}

void ZovCore::dispatch_copy(const message_object& request) {
  switch (request.kind()) {
    case mobile::msg_configure: {
      apply_configure(request);
      auto reply = alloc_reply(mobile::message_header_size + 1);
      reply->set_kind(mobile::msg_configure);
      commit_reply(request.header().reply_key);
      break;
    }
    case mobile::msg_create_module:
      create_module(request);
      break;
    case mobile::msg_open_module:
    case mobile::msg_connect_module:
    case mobile::msg_start_module:
      module_request(request);
      break;
    case mobile::msg_wait_module:
      wait_module(request);
      alloc_reply(mobile::message_header_size + 1);
      commit_reply(request.header().reply_key);
      break;
    default:
      break;  // msg_nop and unknown kinds: no action, no reply
  }
}

void ZovCore::module_request(const message_object& request) {
  const mobile::message_header header = request.header();
  const auto module = find_module(header.module_kind, header.module_handle);
  if (module == nullptr) throw smart::module_error("zovcore", "not find correct module");
  // Open and connect run on this thread and would race the worker once it runs.
  if (header.kind != mobile::msg_start_module && module->started())
    throw smart::module_error("zovcore", "module already started");

  zovcore::reply_holder reply;
  if (header.kind == mobile::msg_open_module) {
    module->open(&request, reply);
  } else if (header.kind == mobile::msg_connect_module) {
    module->connect(&request, reply);
  } else {
    start_module(module);
    reply = mobile::reply_without_payload(request);
  }
  if (header.need_reply == 0) return;  // a reply the module built is dropped
  if (reply == nullptr) throw smart::module_error("zovcore", "not valid reply information");
  auto block = alloc_reply(reply->size());
  block->copy_from(*reply);
  commit_reply(header.reply_key);
}

void ZovCore::apply_configure(const message_object& request) {
  const int32_t payload_size = request.payload_size();
  if (payload_size == 0) return;
  if (static_cast<std::size_t>(payload_size) < mobile::configure_payload_size)
    throw smart::module_error("zovcore", "configure payload is shorter than 12 bytes");
  const mobile::configure_payload values = mobile::read_configure_payload(request.payload());
  config->mode = values.mode;
  config->short_wait_ms = values.short_wait_ms;
  config->long_wait_ms = values.long_wait_ms;
}

std::unique_ptr<message_object> ZovCore::alloc_reply(std::size_t size) {
  // A reply the FIFO can never hold would make the writer wait for ever.
  if (size > largest_reply) throw smart::module_error("zovcore", "reply is larger than the reply fifo");
  if (stop_requested.load()) throw stop_requested.load();
  while (!abort_requested.load()) {
    uint8_t* block = reply_fifo->AcquireWriteBlockTimed(static_cast<uint32_t>(5 * poll_ms), static_cast<int32_t>(size));
    if (block != nullptr) {
      std::memset(block, 0, size);
      return std::make_unique<message_object>(block, size);
    }
    if (stop_requested.load()) break;
  }
  throw stop_requested.load();
}

void ZovCore::commit_reply(int32_t reply_key) { reply_fifo->CommitWriteBlock(static_cast<uint32_t>(reply_key)); }

void ZovCore::send_error_reply(int32_t reply_key, const std::string& full_text) {
  if (full_text.empty()) return;
  // An error text is cut to what the reply FIFO can hold rather than refused.
  const std::size_t room = largest_reply > mobile::message_header_size ? largest_reply - mobile::message_header_size : 0;
  if (room == 0) return;
  const std::string text = full_text.substr(0, room);
  auto reply = alloc_reply(text.size() + mobile::message_header_size);
  reply->set_kind(mobile::msg_error);
  reply->set_payload(text.data(), static_cast<int32_t>(text.size()));
  commit_reply(reply_key);
}
