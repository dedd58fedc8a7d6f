// The parent's side of the channel protocol over the engine's three FIFOs.
#include "testkit/parent_client/parent_channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/core/fifo_block.h"
#include "shared/fifo/fifo_stream.h"

namespace zovtest {
namespace {

// Creates or attaches to the shared FIFO `name` with `size` bytes and `entries` entries. A false
// return and an exception from CreateShared both give null, so callers test only for null.
std::shared_ptr<libutilos::FifoStream> open_fifo(const std::string& name, int32_t size, uint32_t entries) {
  auto fifo = std::make_shared<libutilos::FifoStream>(name.c_str(), true);
  try {
    if (!fifo->CreateShared(static_cast<uint32_t>(size), entries)) return nullptr;
  } catch (const std::exception&) {
    return nullptr;
  }
  return fifo;
}

// Lays out the header and payload as one contiguous block of header size plus `size` bytes. With
// size 0 the copy is skipped, so payload may then be null.
std::vector<uint8_t> message_bytes(const mobile::message_header& header, const void* payload, std::size_t size) {
  std::vector<uint8_t> block(mobile::message_header_size + size);
  mobile::write_message_header(block.data(), header);
  if (size != 0) std::memcpy(block.data() + mobile::message_header_size, payload, size);
  return block;
}

}  // namespace

// Clamps to the bytes actually copied: a header claiming 10 payload bytes when only 6 follow it
// gives 6 characters.
std::string engine_reply::payload_text() const {
  if (header.payload_size <= 0 || bytes.size() < mobile::message_header_size) return std::string();
  const std::size_t size = std::min<std::size_t>(header.payload_size, bytes.size() - mobile::message_header_size);
  return std::string(reinterpret_cast<const char*>(bytes.data()) + mobile::message_header_size, size);
}

// need_reply goes on the wire as 1 or 0. reply_key and payload_size are left for send_request to
// fill in.
mobile::message_header make_request_header(int32_t kind, int32_t module_kind, int32_t module_handle, bool need_reply,
                                           int32_t payload_type) {
  mobile::message_header header;
  header.kind = kind;
  header.need_reply = need_reply ? 1 : 0;
  header.module_kind = module_kind;
  header.module_handle = module_handle;
  header.payload_type = payload_type;
  return header;
}

parent_channel::parent_channel() = default;
parent_channel::~parent_channel() = default;

// The FIFOs are opened in the order reply, request, control, all with the same size and entry
// count. On failure, the ones that did open stay held.
bool parent_channel::open(const std::string& channel_name, int32_t fifo_size) {
  channel_name_ = channel_name;
  reply_ = open_fifo(channel_name + "-re", fifo_size, channel_entries);
  request_ = open_fifo(channel_name + "-se", fifo_size, channel_entries);
  control_ = open_fifo(channel_name + "-ctl", fifo_size, channel_entries);
  if (reply_ == nullptr || request_ == nullptr || control_ == nullptr) return false;
  return true;
}

// Keys start above 0x100, so the first one is 0x101 (257) and each call adds one.
int32_t parent_channel::fresh_reply_key() { return ++last_reply_key_; }

// Tries for room in 100 ms slices until the deadline. One attempt is always made even with a zero
// time-out, and the wait may run up to one slice past the deadline. The block is committed tagged
// with `key`.
bool parent_channel::write_block(libutilos::FifoStream& fifo, const std::vector<uint8_t>& block, uint32_t key,
                                 uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint8_t* target = fifo.AcquireWriteBlockTimed(100, static_cast<int32_t>(block.size()));
    if (target != nullptr) {
      std::memcpy(target, block.data(), block.size());
      fifo.CommitWriteBlock(key);
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

// The header is taken by value, so the caller's copy keeps its own reply_key and payload_size.
std::optional<int32_t> parent_channel::send_request(mobile::message_header header, const void* payload,
                                                    std::size_t payload_size, uint32_t timeout_ms) {
  // Null before open() or after a failed one.
  if (request_ == nullptr) return std::nullopt;
  header.reply_key = fresh_reply_key();
  header.payload_size = static_cast<int32_t>(payload_size);
  if (!write_block(*request_, message_bytes(header, payload, payload_size), mobile::request_key, timeout_ms))
    return std::nullopt;
  return header.reply_key;
}

// No reply key is drawn and the block is not checked, so a malformed header reaches the FIFO
// exactly as written.
bool parent_channel::send_raw_request(const std::vector<uint8_t>& block, uint32_t timeout_ms) {
  return request_ != nullptr && write_block(*request_, block, mobile::request_key, timeout_ms);
}

// Polls in 100 ms slices for a block committed under reply_key, up to the deadline.
std::optional<engine_reply> parent_channel::read_reply(int32_t reply_key, uint32_t timeout_ms) {
  if (reply_ == nullptr) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    uint32_t index = 0;
    const uint8_t* block = reply_->AcquireReadBlockTimed(100, &index, static_cast<uint32_t>(reply_key));
    if (block != nullptr) {
      const std::size_t capacity = reply_->GetBlockCapacity(block);
      engine_reply reply;
      if (capacity >= mobile::message_header_size) {
        reply.header = mobile::read_message_header(block);
        // Copies the header plus at least one payload byte, so payload_size 0 or -1 still copies
        // one, but never reads past the block's capacity. A block smaller than a header yields a
        // reply with a default header and no bytes.
        const std::size_t size =
            mobile::message_header_size + static_cast<std::size_t>(std::max<int32_t>(reply.header.payload_size, 1));
        reply.bytes.assign(block, block + std::min(size, capacity));
      }
      // The block goes back to the FIFO before returning, which is why the reply is copied out.
      reply_->ReleaseReadBlock(index);
      return reply;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
  }
}

// The same time-out bounds both the write and the read, so one call can wait about twice
// timeout_ms.
std::optional<engine_reply> parent_channel::request(const mobile::message_header& header, const void* payload,
                                                    std::size_t payload_size, uint32_t timeout_ms) {
  const auto key = send_request(header, payload, payload_size, timeout_ms);
  if (!key) return std::nullopt;
  return read_reply(*key, timeout_ms);
}

bool parent_channel::send_control(int32_t kind, uint32_t timeout_ms) {
  if (control_ == nullptr) return false;
  mobile::message_header header;
  header.kind = kind;
  // Control messages carry no reply key or payload and go under control_key, apart from requests.
  return write_block(*control_, message_bytes(header, nullptr, 0), mobile::control_key, timeout_ms);
}

std::optional<engine_reply> parent_channel::configure(int32_t mode, int32_t short_wait_ms, int32_t long_wait_ms,
                                                      uint32_t timeout_ms) {
  uint8_t payload[mobile::configure_payload_size];
  // The three settings are packed into the fixed-size configure payload.
  mobile::write_configure_payload(payload, mobile::configure_payload{mode, short_wait_ms, long_wait_ms});
  return request(make_request_header(mobile::msg_configure), payload, sizeof(payload), timeout_ms);
}

std::optional<engine_reply> parent_channel::create_module(int32_t module_kind, std::optional<int32_t> codec_id,
                                                          uint32_t timeout_ms) {
  uint8_t payload[4] = {0, 0, 0, 0};
  // The codec id is stored as 4 little-endian bytes; without one, the request carries no payload.
  if (codec_id) zovcore::store_i32_le(payload, *codec_id);
  return request(make_request_header(mobile::msg_create_module, module_kind), codec_id ? payload : nullptr,
                 codec_id ? sizeof(payload) : 0, timeout_ms);
}

std::optional<engine_reply> parent_channel::open_module(int32_t module_kind, int32_t handle, int32_t payload_type,
                                                        const std::vector<uint8_t>& payload, uint32_t timeout_ms) {
  // Only open passes a payload type in its header; every other request here leaves it 0.
  return request(make_request_header(mobile::msg_open_module, module_kind, handle, true, payload_type), payload.data(),
                 payload.size(), timeout_ms);
}

std::optional<engine_reply> parent_channel::connect_module(int32_t module_kind, int32_t handle,
                                                           const std::string& connect_text, uint32_t timeout_ms) {
  return request(make_request_header(mobile::msg_connect_module, module_kind, handle), connect_text.data(),
                 connect_text.size(), timeout_ms);
}

std::optional<engine_reply> parent_channel::start_module(int32_t module_kind, int32_t handle, uint32_t timeout_ms) {
  return request(make_request_header(mobile::msg_start_module, module_kind, handle), nullptr, 0, timeout_ms);
}

std::optional<engine_reply> parent_channel::wait_module(int32_t module_kind, int32_t handle, uint32_t timeout_ms) {
  return request(make_request_header(mobile::msg_wait_module, module_kind, handle), nullptr, 0, timeout_ms);
}

}  // namespace zovtest
